#include "search/excerpt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <queue>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace brevora::search {
namespace {

// How many turns of a loop pass between two looks at the clock.
constexpr std::size_t kClockTurns = 4096;

// The score of a window: each phrase's first match in it, each further
// match, and the bonus of a window that starts the document or another
// sentence.
constexpr int64_t kFirstMatch = 1000;
constexpr int64_t kFurtherMatch = 1;
constexpr int64_t kDocumentStart = 120;
constexpr int64_t kSentenceStart = 100;

// One column's text as the table's tokenizer reads it.
struct Tokens {
  const char* text = nullptr;
  std::vector<int> starts;     // byte offset of each token
  std::vector<int> ends;       // byte offset just past each token
  std::vector<int> sentences;  // the tokens that start a sentence, ascending
  Connection::Budget* budget = nullptr;
};

// A token starts a sentence when it is the first, or when white space lies
// right before it with a full stop or a colon before that.
int on_token(void* context, int flags, const char*, int, int start, int end) {
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  auto* tokens = static_cast<Tokens*>(context);
  const int position = static_cast<int>(tokens->starts.size());
  if (position == 0) {
    tokens->sentences.push_back(0);
  } else {
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = tokens->text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    if (i != start - 1 && (c == '.' || c == ':')) tokens->sentences.push_back(position);
  }
  tokens->starts.push_back(start);
  tokens->ends.push_back(end);
  if (tokens->starts.size() % kClockTurns == 0 && tokens->budget->past_deadline()) return SQLITE_INTERRUPT;
  return SQLITE_OK;
}

// Where each phrase of the query matches in the row, phrase by phrase:
// phrase p's matches are columns[first[p]] .. columns[first[p + 1]] (and the
// same of offsets), by column, then by offset, as FTS5 keeps them.
struct PhraseMatches {
  std::vector<std::size_t> first;
  std::vector<int> columns;
  std::vector<int> offsets;
  std::vector<int> lengths;  // tokens in each phrase
};

// Reads every phrase's matches with xPhraseFirst and xPhraseNext, which cost
// what the matches cost; FTS5's xInst list would first merge the phrases,
// scanning all of them for each match.
int read_matches(const Fts5ExtensionApi* api, Fts5Context* fts, int columns, Connection::Budget* budget,
                 PhraseMatches& out) {
  const int phrases = api->xPhraseCount(fts);
  out.first.assign(1, 0);
  for (int p = 0; p < phrases; ++p) {
    out.lengths.push_back(api->xPhraseSize(fts, p));
    Fts5PhraseIter iter;
    int column = -1;
    int offset = -1;
    if (int rc = api->xPhraseFirst(fts, p, &iter, &column, &offset); rc != SQLITE_OK) return rc;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
      if (column >= columns) return SQLITE_CORRUPT_VTAB;
      out.columns.push_back(column);
      out.offsets.push_back(offset);
      if (out.offsets.size() % kClockTurns == 0 && budget->past_deadline()) return SQLITE_INTERRUPT;
    }
    out.first.push_back(out.offsets.size());
  }
  return SQLITE_OK;
}

// A match of a group of phrases: the phrases of one group have the same
// length and match at the same offsets of the column.
struct Match {
  int offset;
  int group;
};

// One column of the row: its tokens and its matches, one per group and
// offset, in snippet()'s order (by offset, then by phrase; a group stands at
// the place of its last phrase).
struct Column {
  bool read = false;
  int size = 0;  // in tokens, as the table counted them
  Tokens tokens;
  std::vector<Match> matches;
  std::vector<int64_t> weights;  // phrases in each group
  std::vector<int> lengths;      // tokens in each group's phrases
};

uint64_t mix(uint64_t hash, uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  return hash;
}

// Groups the phrases that match in `column` by their length and offsets, and
// merges the groups' offsets into one list.
void group_matches(const PhraseMatches& phrases, int column, Column& out) {
  const std::size_t count = phrases.lengths.size();
  // Phrase p's offsets in the column: offsets[from[p]] .. offsets[to[p]].
  std::vector<std::size_t> from(count), to(count);
  for (std::size_t p = 0; p < count; ++p) {
    std::size_t i = phrases.first[p];
    while (i < phrases.first[p + 1] && phrases.columns[i] < column) ++i;
    from[p] = i;
    while (i < phrases.first[p + 1] && phrases.columns[i] == column) ++i;
    to[p] = i;
  }
  auto same = [&](std::size_t a, std::size_t b) {
    return phrases.lengths[a] == phrases.lengths[b] && to[a] - from[a] == to[b] - from[b] &&
           std::equal(phrases.offsets.begin() + static_cast<std::ptrdiff_t>(from[a]),
                      phrases.offsets.begin() + static_cast<std::ptrdiff_t>(to[a]),
                      phrases.offsets.begin() + static_cast<std::ptrdiff_t>(from[b]));
  };

  std::vector<std::size_t> first_phrase;  // of each group
  std::vector<std::size_t> last_phrase;
  std::unordered_map<uint64_t, std::vector<std::size_t>> by_hash;
  for (std::size_t p = 0; p < count; ++p) {
    if (from[p] == to[p]) continue;
    uint64_t hash = mix(0, static_cast<uint64_t>(phrases.lengths[p]));
    for (std::size_t k = from[p]; k < to[p]; ++k) hash = mix(hash, static_cast<uint64_t>(phrases.offsets[k]));
    std::vector<std::size_t>& candidates = by_hash[hash];
    std::size_t group = first_phrase.size();
    for (std::size_t g : candidates) {
      if (same(first_phrase[g], p)) group = g;
    }
    if (group == first_phrase.size()) {
      candidates.push_back(group);
      first_phrase.push_back(p);
      last_phrase.push_back(p);
      out.weights.push_back(0);
      out.lengths.push_back(phrases.lengths[p]);
    }
    last_phrase[group] = p;
    ++out.weights[group];
  }

  // Merged by offset, then by the group's last phrase, as FTS5 orders a
  // row's matches: (offset, last phrase, group, next match) in a heap.
  using Head = std::tuple<int, std::size_t, std::size_t, std::size_t>;
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  for (std::size_t g = 0; g < last_phrase.size(); ++g) {
    std::size_t p = last_phrase[g];
    heads.emplace(phrases.offsets[from[p]], p, g, from[p]);
  }
  while (!heads.empty()) {
    auto [offset, p, g, at] = heads.top();
    heads.pop();
    out.matches.push_back({offset, static_cast<int>(g)});
    if (++at < to[p]) heads.emplace(phrases.offsets[at], p, g, at);
  }
}

// The matches that start in [from, to), with their score, for windows that
// only ever move forward: each match enters and leaves once.
class Window {
 public:
  explicit Window(const Column& column) : column_(column) { counts_.resize(column.weights.size()); }

  void move_to(int64_t from, int64_t to) {
    const std::vector<Match>& matches = column_.matches;
    while (left_ < matches.size() && matches[left_].offset < from) {
      if (left_ < right_) leave(matches[left_].group);
      ++left_;
    }
    if (right_ < left_) right_ = left_;
    while (right_ < matches.size() && matches[right_].offset < to) enter(matches[right_++].group);
  }
  int64_t score() const { return score_; }
  // Valid when the score is above 0.
  const Match& first() const { return column_.matches[left_]; }
  const Match& last() const { return column_.matches[right_ - 1]; }

 private:
  void enter(int group) {
    auto g = static_cast<std::size_t>(group);
    score_ += column_.weights[g] * (counts_[g]++ == 0 ? kFirstMatch : kFurtherMatch);
  }
  void leave(int group) {
    auto g = static_cast<std::size_t>(group);
    score_ -= column_.weights[g] * (--counts_[g] == 0 ? kFirstMatch : kFurtherMatch);
  }

  const Column& column_;
  std::vector<int64_t> counts_;
  std::size_t left_ = 0;
  std::size_t right_ = 0;
  int64_t score_ = 0;
};

// The window chosen so far.
struct Best {
  int64_t score = 0;
  int column = 0;
  int64_t start = 0;  // first token
  int size = 0;       // the column's size in tokens; 0 until a window is chosen
};

// Offers every window that snippet() scores in `column`: for each match
// offset, the window of `tokens` tokens from it (centred on its matches when
// chosen), and the window from the start of the sentence that holds it.
// SQLITE_CORRUPT_VTAB for a match past the column's end, as snippet().
int offer_windows(const Column& column, int index, int64_t tokens, Connection::Budget* budget, Best& best) {
  Window centred(column);
  Window sentence(column);
  const std::vector<int>& sentences = column.tokens.sentences;
  std::size_t in_sentence = 0;
  std::size_t turns = 0;
  for (std::size_t m = 0; m < column.matches.size(); ++m) {
    const int64_t offset = column.matches[m].offset;
    if (m > 0 && column.matches[m - 1].offset == offset) continue;  // the same windows again
    if (++turns % kClockTurns == 0 && budget->past_deadline()) return SQLITE_INTERRUPT;
    if (offset > column.size) return SQLITE_CORRUPT_VTAB;

    centred.move_to(offset, offset + tokens);
    if (centred.score() > best.score) {
      const int64_t first = centred.first().offset;
      const int64_t last =
          centred.last().offset + column.lengths[static_cast<std::size_t>(centred.last().group)];
      int64_t start = first - (tokens - (last - first)) / 2;
      if (start + tokens > column.size) start = column.size - tokens;
      if (start < 0) start = 0;
      best = {centred.score(), index, start, column.size};
    }

    if (sentences.empty() || column.size <= tokens) continue;
    while (in_sentence + 1 < sentences.size() && sentences[in_sentence + 1] <= offset) ++in_sentence;
    const int64_t from = sentences[in_sentence];
    if (from >= offset) continue;
    sentence.move_to(from, from + tokens);
    const int64_t score = sentence.score() + (from == 0 ? kDocumentStart : kSentenceStart);
    if (score > best.score) best = {score, index, from, column.size};
  }
  return SQLITE_OK;
}

// Merged spans of overlapping matches, in order; start is -1 past the last.
class Spans {
 public:
  explicit Spans(const Column& column) : column_(column) { next(); }
  void next() {
    start = -1;
    end = -1;
    const std::vector<Match>& matches = column_.matches;
    for (; at_ < matches.size(); ++at_) {
      int64_t from = matches[at_].offset;
      int64_t to = from - 1 + column_.lengths[static_cast<std::size_t>(matches[at_].group)];
      if (start < 0) {
        start = from;
        end = to;
      } else if (from <= end) {
        if (to > end) end = to;
      } else {
        break;
      }
    }
  }
  int64_t start = -1;  // first token
  int64_t end = -1;    // last token

 private:
  const Column& column_;
  std::size_t at_ = 0;
};

// The excerpt of `text` from token `first`, `tokens` tokens long, its
// matches marked, with the ellipses of a cut.
std::string excerpt_text(const Column& column, const char* text, int bytes, int64_t first, int64_t tokens,
                         int size, const char* open, const char* close, const char* ellipsis) {
  std::string out;
  // A piece of the text ends at its first NUL, as SQLite's printf ends it.
  auto append = [&](int from, int to) {
    std::size_t length = to >= from ? static_cast<std::size_t>(to - from) : std::strlen(text + from);
    const void* nul = std::memchr(text + from, '\0', length);
    out.append(text + from, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - (text + from)) : length);
  };
  const int64_t last = first + tokens - 1;
  if (first > 0) out += ellipsis;
  Spans span(column);
  while (span.start >= 0 && span.start < first) span.next();

  const std::vector<int>& starts = column.tokens.starts;
  const std::vector<int>& ends = column.tokens.ends;
  const int64_t count = static_cast<int64_t>(starts.size());
  int copied = 0;  // the text up to here is in the excerpt or cut
  int64_t from = last > 0 ? first : 0;
  int64_t to = last > 0 ? std::min(last, count - 1) : count - 1;
  for (int64_t t = from; t <= to; ++t) {
    const int start = starts[static_cast<std::size_t>(t)];
    const int end = ends[static_cast<std::size_t>(t)];
    if (last > 0 && first && t == first) copied = start;
    if (t == span.start) {
      append(copied, start);
      out += open;
      copied = start;
    }
    if (t == span.end) {
      if (last && span.start < first) out += open;
      append(copied, end);
      out += close;
      copied = end;
      span.next();
    }
    if (last > 0 && t == last) {
      append(copied, end);
      copied = end;
      if (t >= span.start && t < span.end) out += close;
    }
  }
  if (last >= size - 1) {
    append(copied, bytes);
  } else {
    out += ellipsis;
  }
  return out;
}

// Reads the columns that `wanted` names (-1: all) into `read` and offers
// their windows to `best`. As in snippet(), each column's first call starts
// the error code over, so a later column's success hides an earlier one's
// failure; only running out of time ends it.
int choose_window(const Fts5ExtensionApi* api, Fts5Context* fts, int wanted, int64_t tokens,
                  Connection::Budget* budget, const PhraseMatches& phrases, std::vector<Column>& read, Best& best) {
  int rc = SQLITE_OK;
  for (int i = 0; i < static_cast<int>(read.size()); ++i) {
    if (wanted >= 0 && wanted != i) continue;
    Column& column = read[static_cast<std::size_t>(i)];
    int bytes = 0;
    rc = api->xColumnText(fts, i, &column.tokens.text, &bytes);
    if (rc != SQLITE_OK) break;
    column.tokens.budget = budget;
    rc = api->xTokenize(fts, column.tokens.text, bytes, &column.tokens, on_token);
    if (rc != SQLITE_OK) break;
    rc = api->xColumnSize(fts, i, &column.size);
    if (rc != SQLITE_OK) break;
    column.read = true;
    group_matches(phrases, i, column);
    rc = offer_windows(column, i, tokens, budget, best);
    if (rc == SQLITE_INTERRUPT) break;
  }
  return rc;
}

const char* text_of(sqlite3_value* value) {
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? text : "";
}

// excerpt(table, column, open, close, ellipsis, tokens); see excerpt.h.
void excerpt_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                      sqlite3_value** argv) {
  if (argc != 5) {
    sqlite3_result_error(context, "wrong number of arguments to function excerpt()", -1);
    return;
  }
  auto* budget = static_cast<Connection::Budget*>(api->xUserData(fts));
  const int wanted = sqlite3_value_int(argv[0]);
  const char* open = text_of(argv[1]);
  const char* close = text_of(argv[2]);
  const char* ellipsis = text_of(argv[3]);
  const int64_t tokens = sqlite3_value_int(argv[4]);
  const int columns = api->xColumnCount(fts);

  int rc = budget->past_deadline() ? SQLITE_INTERRUPT : SQLITE_OK;
  PhraseMatches phrases;
  if (rc == SQLITE_OK) rc = read_matches(api, fts, columns, budget, phrases);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }

  Best best;
  best.column = wanted >= 0 ? wanted : 0;
  std::vector<Column> read(static_cast<std::size_t>(columns > 0 ? columns : 0));
  rc = choose_window(api, fts, wanted, tokens, budget, phrases, read, best);

  const char* text = nullptr;
  int bytes = 0;
  if (rc == SQLITE_OK) rc = api->xColumnText(fts, best.column, &text, &bytes);
  if (rc == SQLITE_OK && best.size == 0) rc = api->xColumnSize(fts, best.column, &best.size);
  if (rc == SQLITE_OK && text && !read[static_cast<std::size_t>(best.column)].read) rc = SQLITE_ERROR;
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  std::string out = excerpt_text(read[static_cast<std::size_t>(best.column)], text, bytes, best.start, tokens,
                                 best.size, open, close, ellipsis);
  sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void guarded_excerpt(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                     sqlite3_value** argv) {
  try {
    excerpt_function(api, fts, context, argc, argv);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

// The FTS5 interface of `db`, or null.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  if (sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr) == SQLITE_OK) (void)sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api && api->iVersion >= 2 ? api : nullptr;
}

}  // namespace

Result<void> register_excerpt(sqlite3* db, Connection::Budget* budget) {
  fts5_api* api = fts5_of(db);
  if (!api) return Err(std::string("FTS5 is not available: ") + sqlite3_errmsg(db));
  if (api->xCreateFunction(api, "excerpt", budget, guarded_excerpt, nullptr) != SQLITE_OK) {
    return Err(std::string(sqlite3_errmsg(db)));
  }
  return {};
}

}  // namespace brevora::search
