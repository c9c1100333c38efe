#include "quoted_text.h"

namespace vexsim {

namespace {

// The length of the valid UTF-8 sequence of two to four bytes at `at`, with
// its code point; 0 when there is none (a stray, overlong, surrogate or
// out-of-range sequence).
std::size_t utf8Sequence(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, smallest = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, smallest = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, smallest = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
  }
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

// Characters that a terminal takes as controls, or that silently reorder or
// break the text shown around them.
bool hiddenEffect(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// The text quoted and escaped as excerpt() does, up to maxBytes of it.
std::string quote(std::string_view text, std::size_t maxBytes) {
  std::string out = "'";
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    char32_t codePoint = 0;
    const std::size_t sequence = c >= 0x80 ? utf8Sequence(text, at, codePoint) : 0;
    const std::size_t length = sequence ? sequence : 1;
    if (at + length > maxBytes) break;
    if (sequence) {
      if (hiddenEffect(codePoint)) appendHex(out, "\\u", static_cast<unsigned>(codePoint), 4);
      else out.append(text.substr(at, length));
    } else if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      appendHex(out, "\\x", c, 2);
    } else {
      out += static_cast<char>(c);
    }
    at += length;
  }
  out += '\'';
  if (at < text.size()) {
    out.insert(out.size() - 1, "...");
    out += " (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

}  // namespace

std::string excerpt(std::string_view text) { return quote(text, kExcerptBytes); }

std::string quotedWhole(std::string_view text) { return quote(text, text.size()); }

}  // namespace vexsim
