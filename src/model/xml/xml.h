#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The one place both document models meet libxml2: parsing with safe options, reading element
// text and attributes, building and serialising documents.
namespace xmlmodel {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// Larger documents are refused before libxml2 sees them.
constexpr std::size_t kMaxDocumentBytes = 4u << 20;

// Default namespace of both documents.
extern const char kNamespaceUri[];
extern const char kSchemaInstanceUri[];

// doctype: the document declares a document type (an internal or external subset). None of
// the service's documents needs one, and its entity references would come to nothing.
enum class ParseResult { ok, too_large, unreadable, not_well_formed, no_root, doctype };

struct Parsed {
    ParseResult result = ParseResult::unreadable;
    DocPtr doc;
    xmlNode* root = nullptr;
};

// Memory forms print nothing; the file form leaves libxml2's error output on. Neither resolves
// entities, loads a DTD or touches the network. Any encoding libxml2 reads is accepted; the
// document-type check is made on the parsed document, so it holds in every encoding.
Parsed parse_memory(const char* data, std::size_t size);
// Regular files only, opened without blocking; read whole and parsed from memory.
Parsed parse_file(const char* path);

// Runs xmlInitParser once; every parse and new_document calls it.
void init();

inline bool is_named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}
inline const char* name_of(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

// The content of the element's first text-node child; null when there is none. Comments, CDATA,
// entity references and child elements never give a value.
const char* value_text(const xmlNode* node);

// Element children in document order, optionally only those of one exact name.
class ElementRange {
public:
    class iterator {
    public:
        iterator(xmlNode* node, const char* name) : node_(node), name_(name) { settle(); }
        xmlNode* operator*() const { return node_; }
        iterator& operator++() {
            node_ = node_->next;
            settle();
            return *this;
        }
        bool operator!=(const iterator& other) const { return node_ != other.node_; }

    private:
        void settle() {
            while (node_ && (node_->type != XML_ELEMENT_NODE || (name_ && !is_named(node_, name_))))
                node_ = node_->next;
        }
        xmlNode* node_;
        const char* name_;
    };
    ElementRange(const xmlNode* parent, const char* name)
        : first_(parent ? parent->children : nullptr), name_(name) {}
    iterator begin() const { return iterator(first_, name_); }
    iterator end() const { return iterator(nullptr, name_); }

private:
    xmlNode* first_;
    const char* name_;
};
inline ElementRange elements(const xmlNode* parent, const char* name = nullptr) {
    return ElementRange(parent, name);
}
xmlNode* first_child(const xmlNode* parent, const char* name);
// value_text of the first child of that name; null when there is no child or it has no text.
const char* child_text(const xmlNode* parent, const char* name);

// The "number" attribute read as C strtol base 10 on a 64-bit long, low 32 bits; 0 when absent.
std::uint32_t number_attr(const xmlNode* node);
// An attribute by its local name (so "type" finds "xsi:type"); nullopt when absent.
std::optional<std::string> attr(const xmlNode* node, const char* name);
inline std::optional<std::string> type_attr(const xmlNode* node) { return attr(node, "type"); }

xmlNode* add_element(xmlNode* parent, const char* name);
// A child holding `text` as character data (escaped on output; bytes that are not XML
// characters become U+FFFD). An empty text makes an empty element.
xmlNode* add_text(xmlNode* parent, const char* name, std::string_view text);
// Appends character data to the element itself, with the same rules as add_text.
void set_text(xmlNode* node, std::string_view text);
void set_attr(xmlNode* node, const char* name, std::string_view value);
// The attribute named literally "xsi:type".
void set_type(xmlNode* node, const char* type_name);
// A list item's "number", then its "xsi:type" when it has one (`type_name` not null).
void set_list_item(xmlNode* node, std::int32_t number, const char* type_name);

// `text` with every sequence that is not XML character data replaced by U+FFFD; nullopt when
// the text is already clean.
std::optional<std::string> clean_text(std::string_view text);

// Version "1.0" with a root element carrying the default namespace, the same URI bound to
// `prefix`, and "xsi".
DocPtr new_document(const char* root_name, const char* prefix);
inline xmlNode* root_of(xmlDoc* doc) { return xmlDocGetRootElement(doc); }
// Formatted UTF-8 text of the document, in libxml2's own buffer.
class Dumped {
public:
    explicit Dumped(xmlDoc* doc);
    ~Dumped();
    Dumped(const Dumped&) = delete;
    Dumped& operator=(const Dumped&) = delete;
    std::string_view text() const;

private:
    xmlChar* memory_ = nullptr;
    int size_ = 0;
};
// The same as a string.
std::string dump(xmlDoc* doc);
// The dump written with ostra::write_file_atomically; the byte count, or -1.
long save_file(xmlDoc* doc, const char* path);

// An optional XML Schema check.
class Schema {
public:
    enum class Error { none, no_context, no_schema };
    static std::unique_ptr<Schema> load(const char* location, Error* error);
    // Frees `schema`, then loads the one at `location` into it: 0, or -1 with the reason on
    // standard output (the models' UpdateSchema contract).
    static int replace(std::unique_ptr<Schema>& schema, const char* location);
    ~Schema();
    bool validates(xmlDoc* doc) const;

private:
    Schema() = default;
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace xmlmodel
