/*
 * Parses text with libyaml into a node graph and converts its single root into a Value.
 * readYAMLDocument owns the parser and each loaded document through unique_ptr deleters, which
 * free libyaml's internals before the struct itself. It loads the first document, converts it with
 * a Converter, then loads once more to require that the stream ends. Converter walks the graph
 * recursively and keeps one node counter across the whole walk, so aliases, which revisit nodes,
 * count toward the limit.
 */
#include "install/yaml_document.hpp"

#include <yaml.h>

#include <memory>
#include <string>

#include "base/text/strings.hpp"

namespace tidewire {
namespace {

// The root is depth 0, and each sequence item or mapping value is one level deeper. A depth above
// 64 fails.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxNodes = 100000;

struct ParserDeleter {
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    delete parser;
  }
};
using Parser = std::unique_ptr<yaml_parser_t, ParserDeleter>;

struct DocumentDeleter {
  void operator()(yaml_document_t* document) const {
    yaml_document_delete(document);
    delete document;
  }
};
using Document = std::unique_ptr<yaml_document_t, DocumentDeleter>;

// libyaml's marks count from zero, so one is added to give the line and column a person sees in an
// editor.
Error parserError(const yaml_parser_t& parser) {
  const char* problem = parser.problem != nullptr ? parser.problem : "invalid YAML";
  return Error{fmt::format("{} at line {}, column {}", problem, parser.problem_mark.line + 1,
                           parser.problem_mark.column + 1)};
}

/// The next document of the stream, or the parser's error.
Result<Document> loadDocument(yaml_parser_t& parser) {
  auto document = std::make_unique<yaml_document_t>();
  // When loading fails the document was never filled, so the plain default deleter frees only the
  // struct. Only a loaded document is handed to DocumentDeleter, which also calls
  // yaml_document_delete.
  if (!yaml_parser_load(&parser, document.get())) return tl::unexpected(parserError(parser));
  return Document(document.release());
}

std::string_view scalarText(const yaml_node_t& node) {
  // The length is used rather than a terminator, so embedded NUL bytes are kept. The view points
  // into the document and is valid only while that document lives.
  return {reinterpret_cast<const char*>(node.data.scalar.value), node.data.scalar.length};
}

bool isPlainNull(const yaml_node_t& node) {
  // Only plain scalars can be null, so a quoted "null" or '' stays text. The comparison ignores
  // case, so "NULL" and "Null" are both null.
  if (node.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  std::string_view text = scalarText(node);
  return text.empty() || text == "~" || asciiLower(std::string(text)) == "null";
}

/// Turns one node graph into a value, within the depth and node bounds.
class Converter {
 public:
  explicit Converter(yaml_document_t& document) : document_(document) {}

  Result<Value> convert(const yaml_node_t& node, int depth) {
    if (depth > kMaxDepth) return fail("YAML nested deeper than {} levels", kMaxDepth);
    // The counter rises before the type switch, so every visit counts. A node reached twice
    // through an alias counts twice.
    if (++nodes_ > kMaxNodes) return fail("YAML holds more than {} nodes", kMaxNodes);
    switch (node.type) {
      case YAML_SCALAR_NODE:
        return isPlainNull(node) ? Value() : Value(scalarText(node));
      case YAML_SEQUENCE_NODE:
        return sequence(node, depth);
      case YAML_MAPPING_NODE:
        return mapping(node, depth);
      // Any other node type becomes null rather than an error.
      default:
        return Value();
    }
  }

 private:
  // The index comes from libyaml's own item and pair arrays, and the returned pointer is
  // dereferenced without a null check.
  const yaml_node_t& nodeAt(int index) { return *yaml_document_get_node(&document_, index); }

  Result<Value> sequence(const yaml_node_t& node, int depth) {
    Value list = Value::emptyArray();
    for (yaml_node_item_t* item = node.data.sequence.items.start;
         item < node.data.sequence.items.top; ++item) {
      auto value = convert(nodeAt(*item), depth + 1);
      // The first failing child's error is returned unchanged, and the partial list is dropped.
      if (!value) return value;
      list.push_back(std::move(*value));
    }
    return list;
  }

  Result<Value> mapping(const yaml_node_t& node, int depth) {
    Value object = Value::emptyObject();
    for (yaml_node_pair_t* pair = node.data.mapping.pairs.start; pair < node.data.mapping.pairs.top;
         ++pair) {
      const yaml_node_t& keyNode = nodeAt(pair->key);
      if (keyNode.type != YAML_SCALAR_NODE) {
        return fail("a mapping key that is not a scalar at line {}", keyNode.start_mark.line + 1);
      }
      std::string_view key = scalarText(keyNode);
      // Keys are compared as text, so "a" and 'a' collide. Keys never become null, so a key ~
      // stays the text "~".
      if (object.object().contains(key)) {
        return fail("repeated key \"{}\" at line {}", key, keyNode.start_mark.line + 1);
      }
      auto value = convert(nodeAt(pair->value), depth + 1);
      if (!value) return value;
      object.object()[key] = std::move(*value);
    }
    return object;
  }

  yaml_document_t& document_;
  size_t nodes_ = 0;
};

}  // namespace

Result<Value> readYAMLDocument(std::string_view text) {
  Parser parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) return fail("cannot start the YAML parser");
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  auto first = loadDocument(*parser);
  if (!first) return tl::unexpected(first.error());
  yaml_node_t* root = yaml_document_get_root_node(first->get());
  // An empty text, or one holding only comments, gives a document with no root, which reads as
  // null. The second-document check is not reached in that case.
  if (root == nullptr) return Value();
  auto value = Converter(**first).convert(*root, 0);
  if (!value) return value;
  // After the last document, libyaml loads one with no root node. A root here therefore means the
  // stream held another document.
  auto second = loadDocument(*parser);
  if (!second) return tl::unexpected(second.error());
  if (yaml_document_get_root_node(second->get()) != nullptr) {
    return fail("more than one YAML document");
  }
  return value;
}

}  // namespace tidewire
