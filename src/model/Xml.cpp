/*
 * Wraps pugixml for the model: TXmlDocument owns a parsed or built pugi document, free functions
 * add children and read or set attributes on its nodes, and the Read and Require conversions turn
 * attribute text into integers, booleans, strings and dates. A failed conversion raises
 * EConvertError whose message starts with a prefix from Where or ElementAttribute naming the
 * source, followed by the quoted text.
 */
#include "model/Xml.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>

namespace qb {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string Where(std::string_view attribute) {
  return attribute.empty() ? std::string() : "attribute \"" + std::string(attribute) + "\": ";
}

// An empty node has no name, so messages show "(none)".
std::string ElementName(TXmlElement element) { return element ? std::string(element.name()) : std::string("(none)"); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  // Surrounding blanks are tolerated, as the platform's conversion does.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // std::from_chars rejects a leading '+', so one is removed first: " +42 " parses as 42, while
  // "", "4x" or a value beyond int64 gives nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::unique_ptr<TXmlDocument> TXmlDocument::Parse(std::string_view bytes) {
  auto doc = std::make_unique<TXmlDocument>();
  pugi::xml_parse_result result =
      doc->m_doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) {
    std::ostringstream msg;
    msg << "XML parse error: " << result.description() << " at offset " << result.offset;
    throw EXmlError(msg.str());
  }
  return doc;
}

TXmlElement TXmlDocument::AddDocumentElement(const char* name) { return m_doc.append_child(name); }

TXmlElement TXmlDocument::DocumentElement() const { return m_doc.document_element(); }

std::string TXmlDocument::SaveToString() const {
  std::ostringstream out;
  m_doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

TXmlElement AddChild(TXmlElement parent, const char* name) { return parent.append_child(name); }

TXmlElement FindChild(TXmlElement parent, const char* name) { return parent.child(name); }

std::optional<std::string> GetAttribute(TXmlElement element, const char* name) {
  pugi::xml_attribute attr = element.attribute(name);
  if (!attr) return std::nullopt;
  return std::string(attr.value());
}

static pugi::xml_attribute AttributeFor(TXmlElement element, const char* name) {
  pugi::xml_attribute attr = element.attribute(name);
  // Reuses an existing attribute, so setting one twice changes its value instead of adding a
  // duplicate.
  return attr ? attr : element.append_attribute(name);
}

void SetAttribute(TXmlElement element, const char* name, std::string_view value) {
  // Copied into a std::string because pugixml takes a NUL-terminated value.
  AttributeFor(element, name).set_value(std::string(value).c_str());
}
void SetAttribute(TXmlElement element, const char* name, const char* value) {
  AttributeFor(element, name).set_value(value);
}
void SetAttribute(TXmlElement element, const char* name, int64_t value) {
  AttributeFor(element, name).set_value(std::to_string(value).c_str());
}
void SetAttribute(TXmlElement element, const char* name, int value) {
  SetAttribute(element, name, static_cast<int64_t>(value));
}
void SetAttribute(TXmlElement element, const char* name, bool value) {
  // Written as "True" or "False", which ToBoolean reads back.
  AttributeFor(element, name).set_value(value ? "True" : "False");
}
void SetDateTimeAttribute(TXmlElement element, const char* name, TDateTime value) {
  SetAttribute(element, name, DateTimeToText(value));
}
void SetTimeAttribute(TXmlElement element, const char* name, TDateTime value) {
  SetAttribute(element, name, TimeToText(value));
}

static int32_t ToInteger(const std::string& value, const std::string& where) {
  auto v = ParseInteger(value);
  // Text that parses as int64 but falls outside int32, such as "3000000000", raises too; with
  // attribute "Port" and text "abc" the message reads attribute "Port": 'abc' is not a valid
  // integer value.
  if (!v || *v < INT32_MIN || *v > INT32_MAX)
    throw EConvertError(where + Quoted(value) + " is not a valid integer value");
  return static_cast<int32_t>(*v);
}

static bool ToBoolean(const std::string& value, const std::string& where) {
  // Case does not matter ("true", "TRUE"); otherwise any integer counts, nonzero as true, so "2"
  // reads true and "yes" raises.
  if (EqualsIgnoreCase(value, "True")) return true;
  if (EqualsIgnoreCase(value, "False")) return false;
  if (auto v = ParseInteger(value)) return *v != 0;
  throw EConvertError(where + Quoted(value) + " is not a valid boolean value");
}

int32_t ReadInteger(const std::optional<std::string>& value, int32_t def, std::string_view attribute) {
  // An absent value returns def without any check.
  return value ? ToInteger(*value, Where(attribute)) : def;
}

std::string ReadString(const std::optional<std::string>& value, std::string_view def) {
  return value ? *value : std::string(def);
}

bool ReadBoolean(const std::optional<std::string>& value, bool def, std::string_view attribute) {
  return value ? ToBoolean(*value, Where(attribute)) : def;
}

static std::optional<std::string> Required(TXmlElement element, const char* name) {
  auto value = GetAttribute(element, name);
  // The returned optional is always filled, so callers dereference it directly.
  if (!value)
    throw EConvertError("element \"" + ElementName(element) + "\" lacks the required attribute \"" + name + "\"");
  return value;
}

static std::string ElementAttribute(TXmlElement element, const char* name) {
  return "element \"" + ElementName(element) + "\" attribute \"" + name + "\": ";
}

int32_t RequireInteger(TXmlElement element, const char* name) {
  return ToInteger(*Required(element, name), ElementAttribute(element, name));
}

bool RequireBoolean(TXmlElement element, const char* name) {
  return ToBoolean(*Required(element, name), ElementAttribute(element, name));
}

std::string RequireString(TXmlElement element, const char* name) { return *Required(element, name); }

TDateTime RequireDateTime(TXmlElement element, const char* name) {
  auto text = Required(element, name);
  auto value = TextToDateTime(*text);
  // A nullopt from TextToDateTime becomes an EConvertError naming the element, the attribute and
  // the text.
  if (!value) throw EConvertError(ElementAttribute(element, name) + Quoted(*text) + " is not a valid date and time");
  return *value;
}

}  // namespace qb
