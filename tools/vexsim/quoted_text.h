// Quoting of text that comes from a file (a model description, an input
// file, an archive's entry names) in vexsim's messages. Such text may be
// megabytes long and hold any bytes, so a message shows only its start, with
// every byte that could cut the message short or act on a terminal written
// as an escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexsim {

// Bytes of the text a message shows at most.
constexpr std::size_t kExcerptBytes = 40;

// The text in single quotes, at most its first kExcerptBytes bytes (never
// part of a UTF-8 character), followed by "..." and the text's length when
// it is longer: 'abc', or 'abc...' (1234 bytes). Escaped: \\ and \' for the
// backslash and the quote, \n, \r and \t, \xHH for other control bytes,
// DEL and bytes that are no valid UTF-8, \uHHHH for the C1 controls and the
// invisible characters that reorder or break the text around them
// (direction marks, embeddings, overrides and isolates, line and paragraph
// separators). Other UTF-8 characters are kept.
std::string excerpt(std::string_view text);

// The whole text, quoted and escaped as excerpt() does: for the trace of FMI
// calls, which a user reads to see exactly what was passed.
std::string quotedWhole(std::string_view text);

}  // namespace vexsim
