// tpl maps: the hooks, parsing the format string into nodes, and release.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "files/tpl_internal.h"
#include "support/thread_context.h"

namespace {

// The last message lies in the thread's text buffer (threadTextBuffer).
constexpr size_t kMessageSize = 512;

int keepMessage(const char *format, ...) {
    char *text = threadTextBuffer(ThreadText::MapError, kMessageSize);
    if (!text) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, kMessageSize, format, args);
    va_end(args);
    return n;
}

// Formats into a short buffer and hands the text to the printer. It returns:
// the failing call unwinds and reports the error to its caller.
void reportFatal(const char *format, ...) {
    char text[100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tpl_hook.oops("%s", text);
}

const char kFormatCharacters[] = "AS($)BiucsfIUjv#";

int kindOf(char c) {
    switch (c) {
    case 'i': return TPL_KIND_INT32;
    case 'u': return TPL_KIND_UINT32;
    case 'c': return TPL_KIND_BYTE;
    case 's': return TPL_KIND_STRING;
    case 'f': return TPL_KIND_DOUBLE;
    case 'I': return TPL_KIND_INT64;
    case 'U': return TPL_KIND_UINT64;
    case 'j': return TPL_KIND_INT16;
    case 'v': return TPL_KIND_UINT16;
    default: return -1;
    }
}

size_t alignmentOf(int kind) { return tplKindSize(kind); }   // 8 for s, f, I, U
size_t alignUp(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

struct ParseError {};

// One open parenthesis of the format.
struct Context {
    char opener;            // 'A', 'S' or '$'
    tpl_node *array;        // for 'A'
    tpl_node *parent;       // parent of the items inside
    char *base;             // for 'S': the structure's address
    size_t maxAlign;        // widest member alignment (structure and nested structure)
    size_t firstMember;     // for 'S': index of its first member in parent->children
    int items;
};

// Widest member alignment of the nested structure whose '(' is at open.
size_t nestedAlignment(const char *format, size_t open) {
    size_t widest = 1;
    int depth = 0;
    for (size_t p = open; format[p] != '\0'; ++p) {
        char c = format[p];
        if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) break;
        else if (kindOf(c) > 0 && alignmentOf(kindOf(c)) > widest) widest = alignmentOf(kindOf(c));
    }
    return widest;
}

// The node is owned here until the parent holds it: a parent that cannot
// grow (out of memory) leaves nothing behind.
tpl_node *addChild(tpl_node *parent, int kind) {
    std::unique_ptr<tpl_node> node(new tpl_node);
    node->kind = kind;
    node->parent = parent;
    parent->children.push_back(node.get());
    return node.release();
}

// Reads the counts of the '#' run at format[p...] (advancing p); 1 without '#'.
int readCounts(tpl_node *root, const char *format, size_t &p, va_list *args) {
    int run = 0;
    while (format[p + 1] == '#') {
        ++p;
        if (++run > 10) tplFatal("contiguous # exceeds hardcoded limit\n");
    }
    long product = 1;
    for (int k = 0; k < run; ++k) {
        int count = va_arg(*args, int);
        if (count < 1) tplFatal("non-positive iteration count %d\n", count);
        product *= count;
        if (product > INT32_MAX) tplFatal("iteration count product too large\n");
        root->root->fixedLengths.push_back(static_cast<uint32_t>(count));
        root->serOsz += 4;
    }
    return static_cast<int>(product);
}

void parse(tpl_node *root, const char *format, va_list *args) {
    std::vector<Context> stack;
    tpl_node *parent = root;
    bool expectParen = false;
    char opener = 0;
    size_t structOffset = 0;   // running offset inside the open structure
    auto inStruct = [&] {
        for (const Context &c : stack)
            if (c.opener == 'S') return true;
        return false;
    };
    auto structContext = [&]() -> Context * {
        for (size_t k = stack.size(); k-- > 0;)
            if (stack[k].opener == 'S') return &stack[k];
        return nullptr;
    };
    for (size_t p = 0; format[p] != '\0'; ++p) {
        char c = format[p];
        if (std::strchr(kFormatCharacters, c) == nullptr) {
            tpl_hook.oops("unsupported option %c\n", c);
            throw ParseError{};
        }
        if (expectParen) {
            if (c != '(') throw ParseError{};
            expectParen = false;
            Context context{opener, nullptr, parent, nullptr, 1, 0, 0};
            if (opener == 'A') {
                context.array = parent->children.back();
                context.parent = context.array;
                parent = context.array;
            } else if (opener == 'S') {
                context.base = static_cast<char *>(va_arg(*args, void *));
                context.firstMember = parent->children.size();
                structOffset = 0;
            } else {   // '$': a nested structure starts at its own alignment
                context.maxAlign = nestedAlignment(format, p);
                structOffset = alignUp(structOffset, context.maxAlign);
            }
            stack.push_back(context);
            continue;
        }
        int kind = kindOf(c);
        if (kind > 0) {
            if (!stack.empty()) ++stack.back().items;
            tpl_node *node = addChild(parent, kind);
            Context *structure = structContext();
            if (structure == nullptr) node->addr = static_cast<char *>(va_arg(*args, void *));
            node->num = readCounts(root, format, p, args);
            if (structure != nullptr) {
                size_t alignment = alignmentOf(kind);
                structOffset = alignUp(structOffset, alignment);
                node->addr = structure->base + structOffset;
                structOffset += tplKindSize(kind) * static_cast<size_t>(node->num);
                for (Context &open : stack)
                    if ((open.opener == 'S' || open.opener == '$') && alignment > open.maxAlign) open.maxAlign = alignment;
            }
            continue;
        }
        switch (c) {
        case 'B':
            if (inStruct()) throw ParseError{};
            if (!stack.empty()) ++stack.back().items;
            addChild(parent, TPL_KIND_BIN)->addr = static_cast<char *>(va_arg(*args, void *));
            if (format[p + 1] == '#') throw ParseError{};
            break;
        case 'A':
            if (inStruct()) throw ParseError{};
            if (!stack.empty()) ++stack.back().items;
            root->root->arrays.push_back(addChild(parent, TPL_KIND_ARRAY));
            opener = 'A';
            expectParen = true;
            break;
        case 'S':
            if (inStruct()) throw ParseError{};
            if (!stack.empty()) ++stack.back().items;
            opener = 'S';
            expectParen = true;
            break;
        case '$':
            if (!inStruct()) throw ParseError{};
            ++stack.back().items;
            opener = '$';
            expectParen = true;
            break;
        case ')': {
            if (stack.empty() || stack.back().items == 0) throw ParseError{};
            Context closing = stack.back();
            stack.pop_back();
            if (closing.opener == 'A') {
                parent = closing.array->parent;
            } else if (closing.opener == '$') {
                structOffset = alignUp(structOffset, closing.maxAlign);
                if (format[p + 1] == '#') throw ParseError{};
            } else {   // end of a structure: its stride, then an optional repetition
                size_t stride = alignUp(structOffset, closing.maxAlign);
                if (format[p + 1] == '#') {
                    int count = readCounts(root, format, p, args);
                    tpl_node *pound = addChild(parent, TPL_KIND_POUND);
                    pound->num = count;
                    pound->stride = stride;
                    pound->firstMember = closing.firstMember;
                }
            }
            break;
        }
        default:   // '(' without an opener, or '#' after B or before any item
            throw ParseError{};
        }
    }
    if (expectParen || !stack.empty()) throw ParseError{};
}

void freeNode(tpl_node *node) {
    for (tpl_node *child : node->children) freeNode(child);
    delete node->root;
    delete node;
}

}  // namespace

tpl_hooks tpl_hook = {keepMessage, std::malloc, std::realloc, std::free, reportFatal, 0};

const char *tpl_last_message() {
    const char *text = threadTextBuffer(ThreadText::MapError, kMessageSize);
    return text ? text : "";
}
void tpl_clear_last_message() {
    if (char *text = threadTextBuffer(ThreadText::MapError, kMessageSize)) text[0] = '\0';
}

void tplFatal(const char *format, ...) {
    char text[100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tpl_hook.fatal("%s", text);
    throw TplFailure{};
}

size_t tplKindSize(int kind) {
    switch (kind) {
    case TPL_KIND_INT32:
    case TPL_KIND_UINT32: return 4;
    case TPL_KIND_BYTE: return 1;
    case TPL_KIND_STRING:
    case TPL_KIND_DOUBLE:
    case TPL_KIND_INT64:
    case TPL_KIND_UINT64: return 8;
    case TPL_KIND_INT16:
    case TPL_KIND_UINT16: return 2;
    default: return 0;
    }
}

bool tplFixedKind(int kind) { return kind != TPL_KIND_STRING && tplKindSize(kind) != 0; }

tpl_node *tpl_map(const char *format, ...) {
    if (format == nullptr) {
        tpl_hook.oops("failed to parse %s\n", "(null)");
        return nullptr;
    }
    tpl_node *root = nullptr;
    va_list args;
    va_start(args, format);
    try {
        root = new tpl_node;
        root->root = new TplRoot;
        root->root->format = format;
        root->serOsz = std::strlen(format) + 9;
        parse(root, format, &args);
    } catch (const ParseError &) {
        tpl_hook.oops("failed to parse %s\n", format);
        if (root != nullptr) freeNode(root);
        root = nullptr;
    } catch (const TplFailure &) {
        if (root != nullptr) freeNode(root);
        root = nullptr;
    } catch (const std::bad_alloc &) {
        tpl_hook.fatal("%s", "out of memory\n");
        if (root != nullptr) freeNode(root);
        root = nullptr;
    }
    va_end(args);
    return root;
}

void tpl_free(tpl_node *root) {
    if (root == nullptr) return;
    if (root->root != nullptr) tplDropData(root);
    freeNode(root);
}
