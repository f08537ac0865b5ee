/*
 * Finds, replaces, adds and removes a block bounded by a start marker and an end marker, working
 * on byte offsets in the text. find_marked_block gives the range that replacement and removal both
 * use. prepend_block and remove_marked_block are a pair: a block put first with its two line feeds
 * comes out again, leaving the text as it was.
 */
#include "agents/marker_block.h"

#include "agents/templates/catalogue.h"

namespace brevora::agents {

using templates::kEndMarker;
using templates::kStartMarker;

std::optional<std::pair<std::size_t, std::size_t>> find_marked_block(std::string_view text) {
  std::size_t start = text.find(kStartMarker);
  if (start == std::string_view::npos) return std::nullopt;
  // The search begins after the start marker, so an end marker that stands before it never
  // matches.
  std::size_t end = text.find(kEndMarker, start + kStartMarker.size());
  if (end == std::string_view::npos) return std::nullopt;
  // The range is half-open and includes the whole end marker.
  return std::pair{start, end + kEndMarker.size()};
}

std::optional<std::string> replace_marked_block(std::string_view text, std::string_view block) {
  auto range = find_marked_block(text);
  if (!range) return std::nullopt;
  std::string out(text.substr(0, range->first));
  out += block;
  out += text.substr(range->second);
  return out;
}

std::string prepend_block(std::string_view text, std::string_view block) {
  std::string out(block);
  out += "\n\n";
  out += text;
  return out;
}

std::optional<std::string> remove_marked_block(std::string_view text) {
  auto range = find_marked_block(text);
  if (!range) return std::nullopt;
  std::string_view after = text.substr(range->second);
  // Only a block at offset 0 drops up to two following line feeds; a block elsewhere keeps the
  // text around it.
  if (range->first == 0) {
    // prepend_block put exactly two line feeds after the block.
    for (int i = 0; i < 2 && after.starts_with('\n'); ++i) after.remove_prefix(1);
  }
  std::string out(text.substr(0, range->first));
  out += after;
  return out;
}

}  // namespace brevora::agents
