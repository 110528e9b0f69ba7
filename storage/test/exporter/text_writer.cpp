/*
 * Collects metric lines in one string: family adds the head lines, sample adds one line, and take
 * moves the whole text out. Nothing here checks the order, so the caller writes a family before
 * its samples.
 */
#include "storage/test/exporter/text_writer.h"

#include <charconv>
#include <cmath>

#include "storage/test/metrics_text.h"

namespace exporter {

std::string numberText(double value) {
  // Handled first because to_chars would write "inf", not the format's "+Inf".
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : "NaN";
}

void TextWriter::family(std::string_view name, std::string_view type, std::string_view help) {
  smoke::appendFamilyHead(text_, name, type, help);
}

void TextWriter::sample(std::string_view name, const Labels& labels, std::string_view value) {
  text_ += name;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The first label opens the brace and later ones follow a comma; without labels the line has
    // no braces.
    text_ += i == 0 ? '{' : ',';
    text_ += labels[i].first;
    text_ += "=\"";
    text_ += smoke::labelValue(labels[i].second);
    text_ += '"';
  }
  if (!labels.empty()) text_ += '}';
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void TextWriter::sample(std::string_view name, const Labels& labels, double value) {
  sample(name, labels, numberText(value));
}

}  // namespace exporter
