#include "util/archive_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brevora::archive_name {
namespace {

// The three rules on the same names. `dated` asks is_dated_name_of for the
// change id that change_id_of gives back.
TEST(ArchiveName, TheThreeRulesSideBySide) {
  struct Case {
    const char* name;
    const char* change_id;
    bool dated;
    std::optional<std::string> deleting;
  };
  const Case cases[] = {
      // Dated names: all three agree that they name a change.
      {"2025-03-07-add-user-login", "add-user-login", true, std::nullopt},
      {"2025-03-07-a", "a", true, std::nullopt},
      {"9999-99-99-x", "x", true, std::nullopt},  // the form of a date, not a calendar one
      {"2025-03-07--x", "-x", true, std::nullopt},
      // Undated: the split still gives back a change id, the strict form refuses it.
      {"plain", "plain", false, std::nullopt},
      {"one-two", "one-two", false, std::nullopt},
      {"a-b-c", "a-b-c", false, std::nullopt},
      {"a-b-c-d-e", "d-e", false, std::nullopt},
      {"a-b-c-", "", false, std::nullopt},
      {"2025-3-7-x", "x", false, std::nullopt},
      {"25-03-07-x", "x", false, std::nullopt},
      {"abcd-ef-gh-x", "x", false, std::nullopt},
      {"20250307-add-login", "20250307-add-login", false, std::nullopt},
      {"2025--03-07-x", "07-x", false, std::nullopt},
      {"2025-03-07add-login", "login", false, std::nullopt},
      // Leftovers of a deletion: only the prefix rule sees the archived id whole.
      {".brevora-deleting-2025-03-07-add", "03-07-add", false, "2025-03-07-add"},
      {".brevora-deleting-change-add", "add", false, "change-add"},
      {".brevora-deleting-x", ".brevora-deleting-x", false, "x"},
      {".brevora-deleting-", ".brevora-deleting-", false, std::nullopt},
      {"x.brevora-deleting-a", "x.brevora-deleting-a", false, std::nullopt},
      {".Brevora-deleting-a", ".Brevora-deleting-a", false, std::nullopt},
      {"2025-03-07-.brevora-deleting-a", ".brevora-deleting-a", true, std::nullopt},
      // Not ASCII: bytes are compared, only ASCII digits and hyphens count.
      {"2025-03-07-caf\u00e9", "caf\u00e9", true, std::nullopt},
      {"2025-03-07-\u65e5\u672c-\u8a9e", "\u65e5\u672c-\u8a9e", true, std::nullopt},
      {"\uff12\uff10\uff12\uff15-03-07-x", "x", false, std::nullopt},     // full-width digits
      {"2025\u201003\u201007\u2010x", "2025\u201003\u201007\u2010x", false, std::nullopt},  // U+2010 hyphens
      {".brevora-deleting-\u00fc", ".brevora-deleting-\u00fc", false, "\u00fc"},
  };
  for (const Case& c : cases) {
    const std::string change_id = change_id_of(c.name);
    EXPECT_EQ(change_id, c.change_id) << c.name;
    EXPECT_EQ(is_dated_name_of(c.name, change_id), c.dated) << c.name;
    EXPECT_EQ(deleting_id(c.name), c.deleting) << c.name;
  }
}

// The strict form holds exactly the change id asked for, after the date.
TEST(ArchiveName, DatedNameOfOneChangeOnly) {
  struct Case {
    const char* name;
    const char* change_id;
    bool dated;
  };
  const Case cases[] = {
      {"2025-03-07-add-login", "add-login", true},
      {"2025-03-07-add-login", "login", false},
      {"2025-03-07-add-login", "07-add-login", false},
      {"2025-03-07-add-login", "add", false},
      {"2025-03-07-X", "x", false},
      {"2025-03-07-x", "", false},
      {"x", "x", false},
      {"1-2025-03-07-x", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_dated_name_of(c.name, c.change_id), c.dated) << c.name << " for " << c.change_id;
  }
}

// A deletion's stand-in carries its archived id back, whatever the id holds.
TEST(ArchiveName, DeletingNameCarriesItsArchivedId) {
  for (const char* id : {"2025-03-07-add-login", "plain", "-", ".brevora-deleting-x", "caf\u00e9"}) {
    const std::string name = deleting_name(id);
    EXPECT_TRUE(name.starts_with(kDeletingPrefix)) << name;
    EXPECT_EQ(deleting_id(name), std::optional<std::string>(id)) << name;
  }
}

// The halves of a move carry their archived id back, one half never taken
// for the other, and hide like a deletion's stand-in; nothing else hides.
TEST(ArchiveName, TheHalvesOfAMoveCarryTheirArchivedIdAndHide) {
  for (const char* id : {"2025-03-07-add-login", "plain", "in-x", "out-x", "caf\u00e9"}) {
    const std::string in = moving_in_name(id), out = moving_out_name(id);
    EXPECT_EQ(moving_in_id(in), std::optional<std::string>(id)) << in;
    EXPECT_EQ(moving_out_id(out), std::optional<std::string>(id)) << out;
    EXPECT_EQ(moving_out_id(in), std::nullopt) << in;
    EXPECT_EQ(moving_in_id(out), std::nullopt) << out;
    EXPECT_EQ(deleting_id(in), std::nullopt) << in;  // no deletion sweep takes it
    EXPECT_TRUE(is_hidden(in) && is_hidden(out) && is_hidden(deleting_name(id))) << id;
    EXPECT_FALSE(is_hidden(id)) << id;
  }
  for (const char* name : {".brevora-moving-in-", ".brevora-moving-x", "x.brevora-moving-in-a"}) {
    EXPECT_EQ(moving_in_id(name), std::nullopt) << name;
    EXPECT_EQ(moving_out_id(name), std::nullopt) << name;
  }
  EXPECT_FALSE(is_hidden(".brevora-deleting-"));
  EXPECT_FALSE(is_hidden(".brevora"));
}

}  // namespace
}  // namespace brevora::archive_name
