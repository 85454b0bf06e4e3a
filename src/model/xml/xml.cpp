/*
 * Wraps libxml2 for both document models: parsing from memory or from a regular file under a size
 * cap with network access off and any document type refused, reading element text and attributes,
 * building documents whose text is first cleaned to XML characters, serialising them, saving them
 * atomically, and checking them against an XML Schema. Every parse, new_document and Schema::load
 * first runs init, so libxml2's global setup happens once whichever is called first. Parsed and
 * DocPtr own the document, while the xmlNode pointers handed out stay valid only while that
 * document lives.
 */
#include "model/xml/xml.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <ostra/atomic_file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "model/xml/codec.h"

namespace xmlmodel {

const char kNamespaceUri[] = "http://www.orvanta.com/2011/videoprocessor";
const char kSchemaInstanceUri[] = "http://www.w3.org/2001/XMLSchema-instance";

namespace {

// Reinterprets a C string as libxml2's unsigned character type without copying.
const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Frees the parser context on every return path of parse. A null context from a failed allocation
// makes parse report not_well_formed.
struct ParserContext {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    ~ParserContext() {
        if (ctxt) xmlFreeParserCtxt(ctxt);
    }
};

// The size check comes before the null check, so an oversized buffer reports too_large even when
// data is null. The int cast further down cannot overflow because the cap is 4 << 20 = 4194304
// bytes. `quiet` is OR'ed into the options, so callers only choose whether libxml2 prints errors.
Parsed parse(const char* data, std::size_t size, const char* url, int quiet) {
    Parsed parsed;
    if (size > kMaxDocumentBytes) {
        parsed.result = ParseResult::too_large;
        return parsed;
    }
    // Preset so that an empty buffer, a failed context and a failed read all report
    // not_well_formed.
    parsed.result = ParseResult::not_well_formed;
    if (!data || size == 0) return parsed;
    init();
    ParserContext context;
    if (!context.ctxt) return parsed;
    // Never entity substitution, DTD loading, XInclude or huge mode: no file or network access
    // and libxml2's amplification limits stay in force.
    parsed.doc.reset(xmlCtxtReadMemory(context.ctxt, data, static_cast<int>(size), url, nullptr,
                                       XML_PARSE_NONET | quiet));
    if (!parsed.doc) return parsed;
    // Undeclared entities already fail as not well-formed; declared ones only exist with a
    // document type, and unresolved they would leave their text out.
    if (parsed.doc->intSubset || parsed.doc->extSubset) {
        // The document is freed before returning, so a caller never holds a tree that carries a
        // document type.
        parsed.doc.reset();
        parsed.result = ParseResult::doctype;
        return parsed;
    }
    parsed.root = xmlDocGetRootElement(parsed.doc.get());
    // A parsed tree with no root element is kept in `doc` but reported as no_root.
    parsed.result = parsed.root ? ParseResult::ok : ParseResult::no_root;
    return parsed;
}

// Closes the descriptor when parse_file returns. A negative value from a failed open is never
// passed to close.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Appends one code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t c) {
    // Callers pass only code points up to 0x10FFFF. For example, 0xFFFD takes the three-byte
    // branch and gives EF BF BD.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Accepts tab, LF, CR and all code points up to 0x10FFFF except other controls below 0x20, the
// surrogates D800 to DFFF, and FFFE and FFFF.
bool is_xml_char(std::uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c < 0xD800) return true;
    if (c < 0xE000) return false;
    if (c < 0x10000) return c != 0xFFFE && c != 0xFFFF;
    return c <= 0x10FFFF;
}

// Decodes one well-formed UTF-8 sequence; 0 when the bytes at `p` are not one.
std::size_t decode(const unsigned char* p, std::size_t left, std::uint32_t& c) {
    // Surrogates and values above 0x10FFFF still decode here and are left for is_xml_char to
    // reject. A stray continuation byte such as 0x80 falls into the last branch and returns 0.
    const unsigned char b = p[0];
    std::size_t length;
    std::uint32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, c = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected rather than read past `left`.
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms. For example, C0 80 builds c = 0, which is below min 0x80, so it
    // returns 0.
    return c < min ? 0 : length;
}

}  // namespace

void init() {
    static std::once_flag once;
    // std::call_once keeps this single even when threads parse at the same time.
    std::call_once(once, [] { xmlInitParser(); });
}

Parsed parse_memory(const char* data, std::size_t size) {
    return parse(data, size, nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// The result stays `unreadable` for a null path, a failed open or fstat, a file that is not
// regular, and a read error other than EINTR. The path is passed on as the URL, so libxml2's error
// output names the file.
Parsed parse_file(const char* path) {
    Parsed parsed;
    if (!path) return parsed;
    // Non-blocking, so a FIFO or a device cannot hold the caller.
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return parsed;
    // Checking st_size first avoids reading a file already known to be too big. The check inside
    // the loop covers a file that grows after fstat.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes) {
        parsed.result = ParseResult::too_large;
        return parsed;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return parsed;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxDocumentBytes) {  // grew while we read
            parsed.result = ParseResult::too_large;
            return parsed;
        }
    }
    return parse(bytes.data(), bytes.size(), path, 0);
}

// Returns the first text child even when elements or comments come before it. A text node with
// null content gives "" rather than null. The pointer is owned by the document.
const char* value_text(const xmlNode* node) {
    if (!node) return nullptr;
    for (const xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE)
            return child->content ? reinterpret_cast<const char*>(child->content) : "";
    return nullptr;
}

xmlNode* first_child(const xmlNode* parent, const char* name) {
    for (xmlNode* child : elements(parent, name)) return child;
    return nullptr;
}

const char* child_text(const xmlNode* parent, const char* name) {
    return value_text(first_child(parent, name));
}

std::uint32_t number_attr(const xmlNode* node) {
    const auto text = attr(node, "number");
    return text ? static_cast<std::uint32_t>(read_strtol(text->c_str())) : 0;
}

// Copies the value so that libxml2's allocation can be released at once.
std::optional<std::string> attr(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, x(name));
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The first pass finds the offset of the first bad sequence, with printable ASCII skipped byte by
// byte. A clean text returns nullopt and allocates nothing. The second pass copies that clean
// prefix and then replaces each bad sequence with one U+FFFD. An undecodable byte consumes one
// byte, so a truncated E2 82 at the end becomes two replacements. A decodable non-XML character,
// such as 0x01 or EF BF BE (U+FFFE), is replaced whole. For example, "a\x01b" becomes "a", EF BF
// BD, "b".
std::optional<std::string> clean_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    std::uint32_t c;
    for (std::size_t n; i < size; i += n) {
        if (p[i] >= 0x20 && p[i] < 0x80) {
            n = 1;
            continue;
        }
        n = decode(p + i, size - i, c);
        if (n == 0 || !is_xml_char(c)) break;
    }
    if (i == size) return std::nullopt;
    std::string out(text.substr(0, i));
    while (i < size) {
        const std::size_t n = decode(p + i, size - i, c);
        if (n != 0 && is_xml_char(c)) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            append_utf8(out, 0xFFFD);
            i += n ? n : 1;
        }
    }
    return out;
}

xmlNode* add_element(xmlNode* parent, const char* name) {
    return xmlNewChild(parent, nullptr, x(name), nullptr);
}

namespace {

// A text node holding `text` literally (the serialiser escapes it). Its content is interned in
// the document's dictionary, as libxml2's parser does: far fewer allocations on a large save.
xmlNode* text_node(xmlDoc* doc, std::string_view text) {
    const auto clean = clean_text(text);
    const std::string_view bytes = clean ? std::string_view(*clean) : text;
    const auto* content = reinterpret_cast<const xmlChar*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    if (static_cast<std::size_t>(length) >= 2 * sizeof(void*))
        return xmlNewDocTextLen(doc, content, length);
    // Short texts live inside the node, as libxml2's compact parsing mode keeps them.
    xmlNode* node = xmlNewDocText(doc, nullptr);
    auto* inside = reinterpret_cast<xmlChar*>(&node->properties);
    std::memcpy(inside, content, static_cast<std::size_t>(length));
    inside[length] = 0;
    node->content = inside;
    return node;
}

}  // namespace

// An empty text adds nothing, so add_text leaves an empty element. When the element already has
// children, the cleaned bytes go through xmlNodeAddContentLen. Otherwise one new text node is
// attached.
void set_text(xmlNode* node, std::string_view text) {
    if (text.empty()) return;
    if (node->children) {  // appended to existing content
        const auto clean = clean_text(text);
        const std::string_view bytes = clean ? std::string_view(*clean) : text;
        xmlNodeAddContentLen(node, reinterpret_cast<const xmlChar*>(bytes.data()),
                             static_cast<int>(bytes.size()));
        return;
    }
    xmlAddChild(node, text_node(node->doc, text));
}

xmlNode* add_text(xmlNode* parent, const char* name, std::string_view text) {
    // Created with no content so that the text reaches the element only through set_text and its
    // cleaning.
    xmlNode* child = xmlNewTextChild(parent, nullptr, x(name), nullptr);
    set_text(child, text);
    return child;
}

// The attribute is created even when the value is empty and then has no children. A non-empty
// value becomes the single child text node, linked by hand through its parent pointer and the
// attribute's children and last pointers.
void set_attr(xmlNode* node, const char* name, std::string_view value) {
    xmlAttr* attribute = xmlNewProp(node, x(name), nullptr);
    if (!attribute || value.empty()) return;
    xmlNode* text = text_node(node->doc, value);
    text->parent = reinterpret_cast<xmlNode*>(attribute);
    attribute->children = attribute->last = text;
}

void set_type(xmlNode* node, const char* type_name) { set_attr(node, "xsi:type", type_name); }

void set_list_item(xmlNode* node, std::int32_t number, const char* type_name) {
    std::string text;
    Unsigned{}.write(number, text);
    set_attr(node, "number", text);
    if (type_name) set_type(node, type_name);
}

// The dictionary must be attached before any node is made, or the root's name would not be
// interned. The three xmlNewNs calls only declare namespaces on the root. They do not set the
// root's own namespace pointer.
DocPtr new_document(const char* root_name, const char* prefix) {
    init();
    DocPtr doc(xmlNewDoc(x("1.0")));
    // Interned element names: building a large document allocates far less.
    doc->dict = xmlDictCreate();
    xmlNode* root = xmlNewDocNode(doc.get(), nullptr, x(root_name), nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNewNs(root, x(kNamespaceUri), nullptr);
    xmlNewNs(root, x(kNamespaceUri), x(prefix));
    xmlNewNs(root, x(kSchemaInstanceUri), x("xsi"));
    return doc;
}

// Asks libxml2 for indented output. If dumping fails, memory_ stays null and text() is empty.
Dumped::Dumped(xmlDoc* doc) { xmlDocDumpFormatMemoryEnc(doc, &memory_, &size_, "UTF-8", 1); }

Dumped::~Dumped() {
    if (memory_) xmlFree(memory_);
}

std::string_view Dumped::text() const {
    if (!memory_ || size_ <= 0) return {};
    return {reinterpret_cast<const char*>(memory_), static_cast<std::size_t>(size_)};
}

// The temporary Dumped lives until the end of the full expression, so the string is built before
// libxml2's buffer is freed.
std::string dump(xmlDoc* doc) { return std::string(Dumped(doc).text()); }

// An empty dump counts as failure, as does a null path, and nothing is written in either case.
long save_file(xmlDoc* doc, const char* path) {
    const Dumped dumped(doc);
    const std::string_view text = dumped.text();
    if (!path || text.empty() || !ostra::write_file_atomically(path, text)) return -1;
    return static_cast<long>(text.size());
}

// Freed in the reverse order of creation: the validation context, then the schema, then the parser
// context.
struct Schema::Handles {
    xmlSchemaParserCtxtPtr parser = nullptr;
    xmlSchemaPtr schema = nullptr;
    xmlSchemaValidCtxtPtr valid = nullptr;
    ~Handles() {
        if (valid) xmlSchemaFreeValidCtxt(valid);
        if (schema) xmlSchemaFree(schema);
        if (parser) xmlSchemaFreeParserCtxt(parser);
    }
};

// On failure the half-built Schema is dropped when nullptr is returned, and its Handles destructor
// frees whatever was created. The parser context is kept for the schema's whole lifetime. A null
// location reports no_context.
std::unique_ptr<Schema> Schema::load(const char* location, Error* error) {
    init();
    std::unique_ptr<Schema> schema(new Schema);
    schema->handles_ = std::make_unique<Handles>();
    Handles& h = *schema->handles_;
    *error = Error::none;
    h.parser = location ? xmlSchemaNewParserCtxt(location) : nullptr;
    if (!h.parser) {
        *error = Error::no_context;
        return nullptr;
    }
    h.schema = xmlSchemaParse(h.parser);
    if (h.schema) h.valid = xmlSchemaNewValidCtxt(h.schema);
    // A schema that does not parse and a validation context that cannot be made both report
    // no_schema.
    if (!h.valid) {
        *error = Error::no_schema;
        return nullptr;
    }
    return schema;
}

// The old schema is freed before loading, so after a failure `schema` is null rather than the
// previous one. The message is written with no trailing newline.
int Schema::replace(std::unique_ptr<Schema>& schema, const char* location) {
    schema.reset();
    Error error;
    schema = load(location, &error);
    if (schema) return 0;
    std::fputs(error == Error::no_context ? "error: could not create schema context"
                                          : "error: could not parse schema from memory",
               stdout);
    return -1;
}

Schema::~Schema() = default;

bool Schema::validates(xmlDoc* doc) const {
    // Only 0 counts as valid. Positive results (validation errors) and negative ones (internal
    // failures) both give false.
    return xmlSchemaValidateDoc(handles_->valid, doc) == 0;
}

}  // namespace xmlmodel
