/*
 * Turns the text of a TOML or JSON file into leg lengths, joint ranges and crank mountings, in two
 * stages. Either parser first flattens the text into table, key and value entries in file order;
 * one loop then checks the entries in turn and writes them onto the description. Errors travel as
 * text: an empty string means success, and the first non-empty one ends the read. Values are
 * written as they pass, so start from defaultDescription() and use the result only when the read
 * returns empty.
 */
#include "description.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace ankle_node {

namespace {

// A name's position here is its index into Description::lengths, so the array in
// defaultDescription() has to keep this same order.
constexpr const char* kLengthNames[ak::kLengths] = {
#define AK_NAME(field) #field,
    ANKLE_KINEMATICS_LENGTHS(AK_NAME)
#undef AK_NAME
};

// One value of the file: a number, or a list of numbers, under a table ("" at the top).
struct Entry {
  std::string table, key, text;
  std::vector<double> values;
  // Tells [5] from 5, which both leave a single value: scalar() refuses the first.
  bool list = false;
};

std::string trim(const std::string& s) {
  // Blank input gives npos, which has to be tested before substr. The set holds \r because the
  // file is read in binary and CRLF lines keep theirs.
  const auto a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string unquote(const std::string& key) {
  if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
    return key.substr(1, key.size() - 2);
  return key;
}

// A number as TOML and JSON write one; false for anything else (hex, words, strings).
bool number(std::string text, double& v) {
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());  // TOML's 1_000
  // strtod would take 0x10 as 16, so an x or p anywhere rules the text out first.
  if (text.empty() || text.find_first_of("xXpP") != std::string::npos) return false;
  // The character after an optional sign must be a digit or a dot, which keeps out inf and nan,
  // words strtod accepts. A lone sign gives '\0' and fails.
  const char first = text[0] == '+' || text[0] == '-' ? (text.size() > 1 ? text[1] : '\0') : text[0];
  if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '.')) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so 12abc is refused here, and so is a lone
  // dot, which converts nothing.
  if (end != text.c_str() + text.size()) return false;
  // Underflow may set ERANGE too, but its tiny v fails the size test and is kept as a number.
  if (errno == ERANGE && std::abs(v) > 1) v = v > 0 ? INFINITY : -INFINITY;  // overflow: refused as not finite
  return true;
}

// The value text of an entry into its numbers; the line of what is wrong, or "".
std::string values(Entry& e) {
  std::string t = trim(e.text);
  e.text = t;
  if (!t.empty() && t.front() == '[') {
    if (t.back() != ']') return "not a list of numbers";
    e.list = true;
    // [1, 2, ] splits into 1, 2 and a blank last piece, which is dropped; in [1,,2] the blank
    // piece is not last, so number() refuses it. [] leaves a list with no values, which the later
    // count checks refuse.
    std::string inner = t.substr(1, t.size() - 2);
    std::stringstream items(inner);
    std::string item;
    while (std::getline(items, item, ',')) {
      double v;
      if (trim(item).empty() && items.eof()) break;  // a trailing comma
      if (!number(trim(item), v)) return "not a list of numbers";
      e.values.push_back(v);
    }
    return "";
  }
  double v;
  if (!number(t, v)) return "not a number";
  e.values.push_back(v);
  return "";
}

std::string parseToml(const std::string& body, std::vector<Entry>& out) {
  std::istringstream in(body);
  std::string line, table;
  for (int n = 1; std::getline(in, line); ++n) {
    // A comment starts at '#' (the files hold no strings that could hold one).
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(n) + ": ";
    if (line.front() == '[' && line.find('=') == std::string::npos) {
      // A lone [ fails the first test, so line[1] is read only when it exists. The second test
      // refuses [[name]] headers.
      if (line.back() != ']' || line[1] == '[') return where + "not a [table] line";
      table = trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) return where + "not a 'NAME = value' line";
    Entry e{table, unquote(trim(line.substr(0, eq))), line.substr(eq + 1), {}, false};
    // A list has to close on its own line, since the text is taken line by line.
    const std::string why = values(e);
    if (!why.empty()) return where + (table.empty() ? "" : table + ".") + e.key + ": " + why + ", " + trim(e.text);
    out.push_back(e);
  }
  return "";
}

// JSON: an object of numbers, lists of numbers and (one level down) objects of those.
class Json {
 public:
  explicit Json(const std::string& body) : s_(body) {}
  std::string parse(std::vector<Entry>& out) {
    space();
    const std::string why = object("", out, 0);
    if (!why.empty()) return why;
    space();
    return at_ == s_.size() ? "" : bad();
  }

 private:
  std::string bad() const { return "not valid JSON at character " + std::to_string(at_ + 1); }
  void space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool eat(char c) {
    space();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  // Reads one object from at_ to just past its closing brace. A nested object's key becomes the
  // table of its entries; depth stops a second level.
  std::string object(const std::string& table, std::vector<Entry>& out, int depth) {
    if (!eat('{')) return bad();
    if (eat('}')) return "";
    do {
      space();
      // A comma before the closing brace is refused here: the loop comes back for another key and
      // finds } where a quote must be.
      if (at_ >= s_.size() || s_[at_] != '"') return bad();
      const auto close = s_.find('"', at_ + 1);
      if (close == std::string::npos) return bad();
      const std::string key = s_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      if (!eat(':')) return bad();
      space();
      if (at_ < s_.size() && s_[at_] == '{') {
        if (depth > 0) return key + ": a table within a table";
        const std::string why = object(key, out, depth + 1);
        if (!why.empty()) return why;
        // In a do-while this goes to the condition, so the comma after a nested object is still
        // eaten.
        continue;
      }
      // A value: up to the comma or brace that ends it (a list's own commas inside its brackets).
      std::size_t end = at_;
      int brackets = 0;
      // For [-0.5, 0.5], the count is 1 at the inner comma, so the scan passes it and stops at the
      // comma after the bracket.
      while (end < s_.size() && (brackets > 0 || (s_[end] != ',' && s_[end] != '}'))) {
        brackets += s_[end] == '[' ? 1 : s_[end] == ']' ? -1 : 0;
        ++end;
      }
      if (end >= s_.size()) return bad();
      Entry e{table, key, s_.substr(at_, end - at_), {}, false};
      const std::string why = values(e);
      if (!why.empty()) return (table.empty() ? "" : table + ".") + key + ": " + why + ", " + e.text;
      out.push_back(e);
      at_ = end;
    } while (eat(','));
    return eat('}') ? "" : bad();
  }

  // Only a reference: the text must outlive the parser. In readDescription() the temporary string
  // lasts until the whole parse expression ends.
  const std::string& s_;
  std::size_t at_ = 0;
};

std::string listOfLengths() {
  std::string all;
  for (const char* n : kLengthNames) all += std::string(all.empty() ? "" : ", ") + n + "_l";
  for (const char* n : kLengthNames) all += std::string(", ") + n + "_r";
  return all + " (or BC ... AB for both legs)";
}

int lengthIndex(const std::string& name) {
  for (int k = 0; k < ak::kLengths; ++k)
    if (name == kLengthNames[k]) return k;
  return -1;
}

std::string scalar(const Entry& e, const std::string& name, double& v) {
  if (e.list || e.values.size() != 1) return name + " must be a number, not " + e.text;
  v = e.values[0];
  return "";
}

// Writes into only when the value passes, so a refused one leaves the earlier length. Zero,
// negative and overflowed numbers fail.
std::string length(const Entry& e, const std::string& name, double& into) {
  double v;
  std::string why = scalar(e, name, v);
  if (!why.empty()) return name + " must be a length in mm, not " + e.text;
  if (!(std::isfinite(v) && v > 0)) return name + " must be finite and positive, not " + e.text;
  into = v;
  return "";
}

// An entry of a leg's table onto the description.
std::string legEntry(const Entry& e, int leg, Description& d) {
  const std::string name = e.table + "." + e.key;
  const int k = lengthIndex(e.key);
  if (k >= 0) return length(e, name, d.lengths[leg][k]);
  if (e.key == "pitch_range" || e.key == "roll_range") {
    if (!e.list || e.values.size() != 2) return name + " must be [lower, upper] in rad, not " + e.text;
    double* limits = e.key == "pitch_range" ? d.range[leg].pitch : d.range[leg].roll;
    // Stored unchecked; readDescription() tests both ranges of a leg after the last entry.
    limits[0] = e.values[0], limits[1] = e.values[1];
    return "";
  }
  for (int crank = 0; crank < 2; ++crank) {
    const std::string prefix = "crank" + std::to_string(crank + 1) + "_";
    if (e.key.rfind(prefix, 0) != 0) continue;
    const std::string what = e.key.substr(prefix.size());
    // Motors are numbered across both legs: left crank 1 is 0, right crank 2 is 2 * 1 + 1 = 3.
    const int m = 2 * leg + crank;
    double v;
    // v is set for these four names alone. Any other ending, such as crank1_gain, falls out of the
    // loop to the unknown key message.
    if (what == "sign" || what == "offset" || what == "torque_limit" || what == "speed_limit") {
      const std::string why = scalar(e, name, v);
      if (!why.empty()) return why;
    }
    if (what == "sign") {
      if (v != 1.0 && v != -1.0) return name + " must be 1.0 or -1.0, not " + e.text;
      d.mounting[m].sign = v;
      return "";
    }
    if (what == "offset") {
      if (!std::isfinite(v)) return name + " must be finite, not " + e.text;
      d.mounting[m].offset = v;
      return "";
    }
    if (what == "torque_limit" || what == "speed_limit") {
      if (!(std::isfinite(v) && v > 0)) return name + " must be finite and positive, not " + e.text;
      (what == "torque_limit" ? d.torqueLimit : d.speedLimit)[m] = v;
      return "";
    }
  }
  return "unknown key '" + name + "'; a leg's table holds BC, OA1, OA2, C1P1, C2P2, AB, pitch_range, roll_range, "
         "crank1_sign, crank1_offset, crank1_torque_limit, crank1_speed_limit and the same for crank2";
}

}  // namespace

Description defaultDescription() {
  Description d;
  const double lengths[ak::kLengths] = {daltrans::kDefaultGeometry.BC,   daltrans::kDefaultGeometry.OA1,
                                        daltrans::kDefaultGeometry.OA2,  daltrans::kDefaultGeometry.C1P1,
                                        daltrans::kDefaultGeometry.C2P2, daltrans::kDefaultGeometry.AB};
  for (int leg = 0; leg < 2; ++leg) {
    std::copy(lengths, lengths + ak::kLengths, d.lengths[leg].begin());
    d.range[leg] = ak::kJointRange;
  }
  // A limit of 0 can only mean none given, because legEntry() accepts positive limits alone.
  for (int k = 0; k < 4; ++k) d.mounting[k] = {}, d.torqueLimit[k] = 0, d.speedLimit[k] = 0;
  return d;
}

std::string readDescription(const std::string& path, Description& d) {
  const auto dot = path.find_last_of('.');
  std::string kind = dot == std::string::npos ? "" : path.substr(dot);
  for (char& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (kind != ".toml" && kind != ".json") return "must be a .toml or .json file";
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string("cannot read it (") + std::strerror(errno) + ")";
  std::ostringstream body;
  body << file.rdbuf();
  std::vector<Entry> entries;
  const std::string why = kind == ".toml" ? parseToml(body.str(), entries) : Json(body.str()).parse(entries);
  if (!why.empty()) return why;
  if (entries.empty()) return "names no length";
  // The key may stand anywhere at the top level. Only the first is skipped below; a second one
  // ends as an unknown key.
  const auto format = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.table.empty() && e.key == "format"; });
  d.lengthsOnly = format == entries.end();
  if (!d.lengthsOnly) {
    double v;
    // With the version test below, only 1 gets through, written as 1 or 1.0.
    if (!scalar(*format, "format", v).empty() || v != std::floor(v) || v < 1)
      return "format must be a whole number, not " + format->text;
    if (v > kDescriptionFormat)
      return "format " + format->text + " is newer than this node reads (" + std::to_string(kDescriptionFormat) +
             "): update the node";
  }
  // File order counts, as a later entry overwrites an earlier one: BC = 60 then BC_l = 61 gives 61
  // on the left and 60 on the right.
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it == format) continue;
    const Entry& e = *it;
    std::string wrong;
    if (d.lengthsOnly) {
      // A file of lengths: NAME_l, NAME_r or NAME (both legs), at the top.
      if (!e.table.empty()) return "a table [" + e.table + "] in a file of lengths (a description starts with format = 1)";
      const std::string base = e.key.size() > 2 && (e.key.compare(e.key.size() - 2, 2, "_l") == 0 ||
                                                    e.key.compare(e.key.size() - 2, 2, "_r") == 0)
                                   ? e.key.substr(0, e.key.size() - 2)
                                   : e.key;
      const int k = lengthIndex(base);
      if (k < 0) return "unknown length '" + e.key + "'; the names are " + listOfLengths();
      // BC equals its own base and goes to both legs; BC_r has base BC and ends in r, so it
      // reaches leg 1 alone.
      for (int leg = 0; leg < 2 && wrong.empty(); ++leg)
        if (base == e.key || e.key.back() == (leg == 0 ? 'l' : 'r')) wrong = length(e, e.key, d.lengths[leg][k]);
    } else if (e.table == "left" || e.table == "right") {
      wrong = legEntry(e, e.table == "left" ? 0 : 1, d);
    } else {
      wrong = "unknown key '" + (e.table.empty() ? e.key : e.table + "." + e.key) +
              "'; a description holds format and the tables [left] and [right]";
    }
    if (!wrong.empty()) return wrong;
  }
  // Runs after the loop because validRange() takes a leg's pitch and roll together, and they
  // arrive as separate entries.
  for (int leg = 0; leg < 2; ++leg)
    if (!ak::validRange(d.range[leg]))
      return std::string(leg == 0 ? "left" : "right") +
             ".pitch_range, roll_range: must hold the zero pose, each lower below its upper, finite, within [-pi, pi]";
  return "";
}

}  // namespace ankle_node
