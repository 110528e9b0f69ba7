/*
 * Parses answer bodies with pugixml and reads names and text from the resulting nodes, as views
 * into the document where possible.
 */
#include "storage/test/objectstore/xml_document.h"

#include <string>

namespace objectstore {

namespace {

bool isCharData(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

}  // namespace

Status parseXmlDocument(std::string_view body, pugi::xml_document& document) {
  pugi::xml_parse_result parsed = document.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  // A missing root element is let through here so that the check below reports it as "EOF" and not
  // as malformed markup.
  if (!parsed && parsed.status != pugi::status_no_document_element) {
    return Error::plain(
        "the store's answer is not well-formed XML: " + std::string(parsed.description()) +
        " at byte " + std::to_string(parsed.offset));
  }
  if (!document.document_element()) return Error::plain("EOF");
  return ok();
}

std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view directText(const pugi::xml_node& element, std::string& joined) {
  std::string_view first;
  int pieces = 0;
  for (const pugi::xml_node& child : element.children()) {
    if (!isCharData(child)) continue;
    if (++pieces == 1) {
      first = child.value();
      continue;
    }
    // Copying starts only at the second piece and replaces whatever `joined` held. For
    // "a<![CDATA[b]]>c" it becomes "a", then "ab", then "abc".
    if (pieces == 2) joined.assign(first);
    joined += child.value();
  }
  // With no pieces this is an empty view. The result is valid only while the document and `joined`
  // stay unchanged.
  return pieces > 1 ? std::string_view(joined) : first;
}

}  // namespace objectstore
