#pragma once

// The XML document service: a thin layer over pugixml that gives the model what it
// relies on. Elements keep the order they were added in; an absent attribute reads
// as nullopt (never as an empty string); booleans are "True"/"False"; special
// characters are escaped on writing.

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/DateTime.h"

namespace qb {

using TXmlElement = pugi::xml_node;

// A document that is not well-formed, or an attribute value that does not convert.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXmlDocument {
 public:
  TXmlDocument() = default;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Parses a whole document. Throws EXmlError carrying the parser's message and the
  // byte offset where it stopped.
  static std::unique_ptr<TXmlDocument> Parse(std::string_view bytes);

  // Adds the document element; REQUIRES: none yet.
  TXmlElement AddDocumentElement(const char* name);
  // The document element, empty when there is none.
  TXmlElement DocumentElement() const;
  // The whole document as text, indented with tabs, one element per line.
  std::string SaveToString() const;

 private:
  pugi::xml_document m_doc;
};

TXmlElement AddChild(TXmlElement parent, const char* name);
// First child element of that name, or an empty element.
TXmlElement FindChild(TXmlElement parent, const char* name);

std::optional<std::string> GetAttribute(TXmlElement element, const char* name);
void SetAttribute(TXmlElement element, const char* name, std::string_view value);
void SetAttribute(TXmlElement element, const char* name, const char* value);
void SetAttribute(TXmlElement element, const char* name, int64_t value);
void SetAttribute(TXmlElement element, const char* name, int value);
void SetAttribute(TXmlElement element, const char* name, bool value);
void SetDateTimeAttribute(TXmlElement element, const char* name, TDateTime value);
void SetTimeAttribute(TXmlElement element, const char* name, TDateTime value);

// Conversions of one attribute value (nullopt = absent -> default). A present value
// that does not convert raises EConvertError naming the attribute and the text.
int32_t ReadInteger(const std::optional<std::string>& value, int32_t def, std::string_view attribute = {});
std::string ReadString(const std::optional<std::string>& value, std::string_view def);
bool ReadBoolean(const std::optional<std::string>& value, bool def, std::string_view attribute = {});

// Reads a required attribute of an element: absent or unconvertible raises
// EConvertError naming the element and the attribute.
int32_t RequireInteger(TXmlElement element, const char* name);
bool RequireBoolean(TXmlElement element, const char* name);
std::string RequireString(TXmlElement element, const char* name);
TDateTime RequireDateTime(TXmlElement element, const char* name);

}  // namespace qb
