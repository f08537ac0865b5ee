#pragma once

#include <string>
#include <string_view>

// Where the OpenSpec layout's folders lie below a project folder: plain path joins, usable on any thread.

namespace brevora::layout {

// `<project>/openspec`.
std::string openspec(const std::string& project);
// `<project>/openspec/changes`: the changes in progress, one folder each.
std::string changes(const std::string& project);
// `<project>/openspec/changes/<change_id>`.
std::string change(const std::string& project, std::string_view change_id);
// `<project>/openspec/changes/archive`: the archived changes.
std::string archive(const std::string& project);
// `<project>/openspec/specs`: the main specs, one folder per capability.
std::string specs(const std::string& project);
// `<project>/openspec/config.yaml`.
std::string config(const std::string& project);

}  // namespace brevora::layout
