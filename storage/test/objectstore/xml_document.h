// Reading an answer body as an XML document, with the error texts every reader of the client
// reports for a body that is not one.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

// Parses `body` (taken as UTF-8) into `document`, keeping white-space-only text so that element
// text reads exactly as sent. A body without any element, an empty one included, fails with
// "EOF"; malformed markup with "the store's answer is not well-formed XML: ", pugixml's
// description of the fault and the byte where it was found.
Status parseXmlDocument(std::string_view body, pugi::xml_document& document);

// An element's name without any namespace prefix.
std::string_view localName(const pugi::xml_node& node);

// The character data directly inside an element: its text and CDATA pieces in order, without the
// text of nested elements. Returns a view into the document when there is at most one piece (the
// usual case) and joins the pieces in `joined` otherwise.
std::string_view directText(const pugi::xml_node& element, std::string& joined);

}  // namespace objectstore
