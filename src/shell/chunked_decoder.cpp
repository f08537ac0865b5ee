#include "shell/chunked_decoder.h"

#include <algorithm>
#include <cctype>

#include "shell/request_head.h"

namespace brevora::shell {

namespace {

// Gives `body` room for `size` more bytes in one step: to twice its capacity
// when that is enough (so that many small chunks grow it no more often than
// appending would), else to just what it needs, never past `max_body`
// (`size` fits under it). A string's own reserve() would round a request
// below twice its capacity up to that, past `max_body` perhaps; a new string
// gets what it asks for.
void make_room(std::string& body, uint64_t size, std::size_t max_body) {
  std::size_t need = body.size() + static_cast<std::size_t>(size);
  if (need <= body.capacity()) return;
  std::size_t capacity = std::clamp(2 * body.capacity(), need, max_body);
  std::string grown;
  grown.reserve(capacity);
  grown.append(body);
  body.swap(grown);
}

}  // namespace

ChunkedDecoder::State ChunkedDecoder::feed(std::string_view& in, std::string& body, std::size_t max_body) {
  while (!in.empty()) {
    if (phase_ == Phase::kData) {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, in.size()));
      if (body.size() + n > max_body) return State::kTooLarge;
      body.append(in.substr(0, n));
      in.remove_prefix(n);
      left_ -= n;
      if (left_ == 0) phase_ = Phase::kDataEnd;
      continue;
    }
    std::size_t lf = in.find('\n');
    std::size_t take = lf == std::string_view::npos ? in.size() : lf + 1;
    if (line_.size() + take > kMaxLine) return State::kBad;
    line_.append(in.substr(0, take));
    in.remove_prefix(take);
    if (lf == std::string_view::npos) continue;
    if (!line_.ends_with("\r\n") || bare_line_break(line_, 0) != std::string::npos) return State::kBad;
    std::string_view line = std::string_view(line_).substr(0, line_.size() - 2);
    State state = on_line(line);
    line_.clear();
    if (state != State::kMore) return state;
    if (phase_ == Phase::kData) {
      // The chunk's size is known: it fits under max_body whole, or not at all.
      if (body.size() > max_body || left_ > max_body - body.size()) return State::kTooLarge;
      make_room(body, left_, max_body);
    }
  }
  return State::kMore;
}

ChunkedDecoder::State ChunkedDecoder::on_line(std::string_view line) {
  switch (phase_) {
    case Phase::kSize: {
      std::size_t digits = 0;
      uint64_t size = 0;
      while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
        if (digits == 15) return State::kBad;
        char c = line[digits++];
        size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      std::string_view rest = line.substr(digits);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (digits == 0 || (!rest.empty() && rest.front() != ';')) return State::kBad;
      left_ = size;
      phase_ = size == 0 ? Phase::kTrailer : Phase::kData;
      return State::kMore;
    }
    case Phase::kDataEnd:
      if (!line.empty()) return State::kBad;
      phase_ = Phase::kSize;
      return State::kMore;
    case Phase::kTrailer:
      if (line.empty()) return State::kDone;
      trailer_ += line.size() + 2;
      return trailer_ > kMaxTrailer ? State::kBad : State::kMore;
    case Phase::kData:
      break;
  }
  return State::kBad;
}

}  // namespace brevora::shell
