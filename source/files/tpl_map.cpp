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

// Where the parser takes what a format asks for besides itself: the address
// of each variable (of each structure for S) and the count of each '#'.
class Arguments {
public:
    virtual void *address() = 0;
    virtual int count() = 0;

protected:
    ~Arguments() = default;
};

// The arguments of tpl_map, in the order of the format.
class VariadicArguments final : public Arguments {
public:
    explicit VariadicArguments(va_list *args) : args_(args) {}
    void *address() override { return va_arg(*args_, void *); }
    int count() override { return va_arg(*args_, int); }

private:
    va_list *args_;
};

// The one address and the one length of an item of tpl_map_items: an item
// whose format asks for a second one, or leaves one of them unread (a length
// other than 0 without a '#'), names more or less than one variable and is
// not parsed.
class ItemArguments final : public Arguments {
public:
    explicit ItemArguments(const TplItem &item) : item_(item) {}
    void *address() override {
        if (addressTaken_) throw ParseError{};
        addressTaken_ = true;
        return item_.address;
    }
    int count() override {
        if (lengthTaken_) throw ParseError{};
        lengthTaken_ = true;
        return item_.length;
    }
    bool allTaken() const {
        const bool counted = std::strchr(item_.format, '#') != nullptr;
        return addressTaken_ && lengthTaken_ == counted && (counted || item_.length == 0);
    }

private:
    const TplItem &item_;
    bool addressTaken_ = false;
    bool lengthTaken_ = false;
};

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
int readCounts(tpl_node *root, const char *format, size_t &p, Arguments &args) {
    int run = 0;
    while (format[p + 1] == '#') {
        ++p;
        if (++run > 10) tplFatal("contiguous # exceeds hardcoded limit\n");
    }
    long product = 1;
    for (int k = 0; k < run; ++k) {
        int count = args.count();
        if (count < 1) tplFatal("non-positive iteration count %d\n", count);
        product *= count;
        if (product > INT32_MAX) tplFatal("iteration count product too large\n");
        root->root->fixedLengths.push_back(static_cast<uint32_t>(count));
        root->serOsz += 4;
    }
    return static_cast<int>(product);
}

void parse(tpl_node *root, const char *format, Arguments &args) {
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
                context.base = static_cast<char *>(args.address());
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
            if (structure == nullptr) node->addr = static_cast<char *>(args.address());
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
            addChild(parent, TPL_KIND_BIN)->addr = static_cast<char *>(args.address());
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

namespace {

// A map of `format`, whose variables `parseAll` maps into the root; null
// after a failure, reported through the hooks.
template <class Parse>
tpl_node *buildMap(const std::string &format, Parse &&parseAll) {
    tpl_node *root = nullptr;
    try {
        root = new tpl_node;
        root->root = new TplRoot;
        root->root->format = format;
        root->serOsz = format.size() + 9;
        parseAll(root);
        return root;
    } catch (const ParseError &) {
        tpl_hook.oops("failed to parse %s\n", format.c_str());
    } catch (const TplFailure &) {
    } catch (const std::bad_alloc &) {
        tpl_hook.fatal("%s", "out of memory\n");
    }
    if (root != nullptr) freeNode(root);
    return nullptr;
}

}  // namespace

tpl_node *tpl_map(const char *format, ...) {
    if (format == nullptr) {
        tpl_hook.oops("failed to parse %s\n", "(null)");
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    VariadicArguments arguments(&args);
    tpl_node *root = nullptr;
    try {
        root = buildMap(format, [&](tpl_node *map) { parse(map, format, arguments); });
    } catch (const std::bad_alloc &) {   // the format's copy
        tpl_hook.fatal("%s", "out of memory\n");
    }
    va_end(args);
    return root;
}

tpl_node *tpl_map_items(const TplItem *items, size_t count) {
    try {
        std::string format;
        for (size_t k = 0; k < count; ++k) {
            if (items[k].format == nullptr) {
                tpl_hook.oops("failed to parse %s\n", "(null)");
                return nullptr;
            }
            format += items[k].format;
        }
        // Each item is parsed alone, with its own address and length, so
        // that an item naming more or less than one variable fails where it
        // is instead of shifting the arguments of those after it.
        return buildMap(format, [&](tpl_node *map) {
            for (size_t k = 0; k < count; ++k) {
                ItemArguments arguments(items[k]);
                try {
                    parse(map, items[k].format, arguments);
                    if (!arguments.allTaken()) throw ParseError{};
                } catch (const ParseError &) {
                    tpl_hook.oops("failed to parse %s\n", items[k].format);
                    throw TplFailure{};
                }
            }
        });
    } catch (const std::bad_alloc &) {   // the format's text
        tpl_hook.fatal("%s", "out of memory\n");
        return nullptr;
    }
}

void tpl_place_bins(tpl_node *root, tpl_bin_placer placer, void *context) {
    if (root == nullptr || root->root == nullptr) return;
    root->root->placer = placer;
    root->root->placerContext = placer != nullptr ? context : nullptr;
}

void tpl_free(tpl_node *root) {
    if (root == nullptr) return;
    if (root->root != nullptr) tplDropData(root);
    freeNode(root);
}
