#include "analysis/mic_calibration.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace sornel::analysis {
namespace {

constexpr std::string_view kHeaderMarks = "*;#\"";
constexpr std::string_view kSeparators = " \t,";
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHeaderMarksAndBlanks = "*;#\" \t";
constexpr std::string_view kQuoteAndBlanks = "\" \t";
// The byte-order mark an editor on Windows may put before the first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool StartsWordAt(std::string_view text, std::size_t at) {
  return at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
}

// Whether a header line names the sensitivity: a word that begins with "sens" in any letter case ("Sens Factor",
// "Sensitivity", "SENS:"), not those letters inside another word.
bool NamesSensitivity(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (!StartsWordAt(text, i)) continue;
    bool match = true;
    for (std::size_t k = 0; k < 4 && match; ++k) {
      match = std::tolower(static_cast<unsigned char>(text[i + k])) == "sens"[k];
    }
    if (match) return true;
  }
  return false;
}

// A header line as it is shown: without its marks (`*`, `;`, `#` and quotation marks at either end) and the
// blanks around them.
std::string_view HeaderText(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kHeaderMarksAndBlanks);
  if (first == std::string_view::npos) return {};
  line.remove_prefix(first);
  const std::size_t last = line.find_last_not_of(kQuoteAndBlanks);
  return line.substr(0, last + 1);
}

// One field as a number in the C locale's form whatever the process's locale ("1000", "-0.70", "1e3", "+1.5"),
// the whole field, finite.
std::optional<double> Number(std::string_view field) {
  // std::from_chars takes no plus sign; the files write one before positive deviations.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value, std::chars_format::general);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A data line's first two fields (any run of spaces, tabs and commas separates them); what follows is passed
// over.
std::vector<std::string_view> FirstTwoFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < 2) {
    const std::size_t start = line.find_first_not_of(kSeparators, at);
    if (start == std::string_view::npos) break;
    const std::size_t stop = std::min(line.find_first_of(kSeparators, start), line.size());
    fields.push_back(line.substr(start, stop - start));
    at = stop;
  }
  return fields;
}

ParsedCalibration Refused(int line, std::string error) {
  ParsedCalibration parsed;
  parsed.errorLine = line;
  parsed.error = std::move(error);
  return parsed;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text).push_back('"');
  return quoted;
}

// A frequency as the message shows it, in the C locale's form.
std::string HzText(double hz) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, hz);
  return error == std::errc() ? std::string(text, end) + " Hz" : std::string("?");
}

}  // namespace

double MicCalibration::DbAt(double hz) const {
  if (points.empty()) return 0.0;
  if (!(hz > points.front().first)) return points.front().second;
  if (hz >= points.back().first) return points.back().second;
  // The first point above hz; the one before it is at or below it.
  const auto above = std::upper_bound(points.begin(), points.end(), hz,
                                      [](double f, const std::pair<double, double>& point) { return f < point.first; });
  const auto below = above - 1;
  const double t = std::log(hz / below->first) / std::log(above->first / below->first);
  return below->second + t * (above->second - below->second);
}

ParsedCalibration ParseMicCalibration(std::istream& in) {
  MicCalibration calibration;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view text = line;
    if (number == 1 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    if (text.ends_with('\r')) text.remove_suffix(1);  // a file written on Windows
    text = Trimmed(text);
    if (text.empty()) continue;
    if (kHeaderMarks.find(text.front()) != std::string_view::npos) {
      if (calibration.sensitivityNote.empty() && NamesSensitivity(text)) {
        calibration.sensitivityNote = HeaderText(text);
      }
      continue;
    }
    const std::vector<std::string_view> fields = FirstTwoFields(text);
    if (fields.size() < 2) {
      return Refused(number, "a frequency and a dB are expected, not " + Quoted(text));
    }
    const std::optional<double> hz = Number(fields[0]);
    if (!hz) return Refused(number, "the frequency " + Quoted(fields[0]) + " is not a number");
    const std::optional<double> db = Number(fields[1]);
    if (!db) return Refused(number, "the dB " + Quoted(fields[1]) + " is not a number");
    if (*hz <= 0.0) return Refused(number, "the frequency " + HzText(*hz) + " is not above 0");
    if (!calibration.points.empty() && *hz <= calibration.points.back().first) {
      return Refused(number, "the frequency " + HzText(*hz) + " is not above the one before it, " +
                                 HzText(calibration.points.back().first));
    }
    calibration.points.emplace_back(*hz, *db);
  }
  if (in.bad()) return Refused(0, "it could not be read");
  if (calibration.points.empty()) return Refused(0, "it holds no line of frequency and dB");
  ParsedCalibration parsed;
  parsed.calibration = std::move(calibration);
  return parsed;
}

ParsedCalibration ReadMicCalibration(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Refused(0, "it is a folder");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int cause = errno;
    return Refused(0, cause != 0 ? std::string("it cannot be opened: ") + std::strerror(cause)
                                 : std::string("it cannot be opened"));
  }
  ParsedCalibration parsed = ParseMicCalibration(in);
  if (parsed.calibration) parsed.calibration->file = path;
  return parsed;
}

}  // namespace sornel::analysis
