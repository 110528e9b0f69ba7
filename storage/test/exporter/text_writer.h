// Lines of the Prometheus text format for the exporter's answers: a family's two head lines, and
// samples whose label values are escaped here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exporter {

inline constexpr std::string_view kPrometheusTextType = "text/plain; version=0.0.4; charset=utf-8";

class TextWriter {
 public:
  using Labels = std::vector<std::pair<std::string_view, std::string_view>>;
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, const Labels& labels, std::string_view value);
  void sample(std::string_view name, const Labels& labels, double value);
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// "2.5", "1e-06", "+Inf": the shortest text that reads back as the same double.
std::string numberText(double value);

}  // namespace exporter
