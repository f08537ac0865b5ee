/*
 * Wraps a PCRE2 code pointer, kept as void* so callers see no PCRE2 types, with one owner through
 * moves and the destructor. compile() builds it in UTF, UCP and multiline mode and tries JIT.
 * find() makes fresh match data per call, so calls share only the compiled code, and find_all()
 * and replace_first() are built on find().
 */
#include "util/regex.h"

// Set before the include, it makes the plain names such as pcre2_compile refer to the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace brevora::regex {

namespace {

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE, &error_code, &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error_code, buf, sizeof buf);
    return Err("regex error at offset " + std::to_string(error_offset) + ": " + reinterpret_cast<char*>(buf));
  }
  // A JIT failure is ignored: pcre2_match then runs the interpreter on the same code.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Regex(code);
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(as_code(code_));
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(as_code(code_));
}

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       0, data, nullptr);
  if (rc <= 0) {
    pcre2_match_data_free(data);
    return std::nullopt;
  }
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  uint32_t pairs = pcre2_get_ovector_count(data);
  Match m;
  m.begin = ovector[0];
  m.end = ovector[1];
  for (uint32_t i = 1; i < pairs; ++i) {
    // rc is one more than the highest group set, so later groups, and unset ones below it, are
    // nullopt: "(a)|(b)" on "b" gives rc 3 and group 1 unset.
    if (static_cast<int>(i) >= rc || ovector[2 * i] == PCRE2_UNSET) {
      m.groups.push_back(std::nullopt);
    } else {
      m.groups.push_back(std::make_pair(ovector[2 * i], ovector[2 * i + 1]));
    }
  }
  pcre2_match_data_free(data);
  return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  // pos may equal the size, so an empty match at the very end is also found.
  while (pos <= subject.size()) {
    std::optional<Match> m = find(subject, pos);
    if (!m) break;
    out.push_back(*m);
    if (m->end == m->begin) {
      // Step over one whole UTF-8 character after an empty match.
      std::size_t next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
      pos = next;
    } else {
      pos = m->end;
    }
  }
  return out;
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement) const {
  std::optional<Match> m = find(subject);
  if (!m) return std::string(subject);
  std::string out(subject.substr(0, m->begin));
  out.append(replacement);
  out.append(subject.substr(m->end));
  return out;
}

}  // namespace brevora::regex
