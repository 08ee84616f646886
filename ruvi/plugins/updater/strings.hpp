#pragma once
// The updater's 28 user-visible texts, their English defaults and built-in
// translations, and the check of the overrides an application passes in.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace ruvi::updater {

// One text per field; an empty field counts as not given and is filled from the
// next source when a text set is built. Fields marked (n) are formats of n text
// arguments (see format.hpp).
struct Strings {
  std::string Title;
  std::string MenuItem;
  std::string Checking;
  std::string Cancel;
  std::string OK;
  std::string UpToDate;
  std::string UpToDateMessage;  // (2) application name, running version
  std::string Unavailable;
  std::string UnavailableMessage;  // (1) application name
  std::string DevelopmentBuild;
  std::string Error;
  std::string CheckError;
  std::string InstallError;
  std::string Available;         // (1) application name
  std::string AvailableMessage;  // (3) application name, version on offer, running version
  std::string ReleaseNotes;
  std::string AutomaticDownloads;
  std::string Skip;
  std::string RemindLater;
  std::string Install;
  std::string Downloading;
  std::string Progress;   // (2) amount downloaded, total amount (both Megabytes texts)
  std::string Megabytes;  // (1) number of megabytes
  std::string Installing;
  std::string Ready;
  std::string ReadyMessage;  // (2) application name, installed version
  std::string Later;
  std::string Relaunch;

  // Fills this record's empty fields from other's.
  void merge(const Strings& other);
  // The first field (in declaration order) that is a format and fails to format with
  // its number of arguments: "<Field> \"<text>\" is not a format of <n> strings".
  base::Status check() const;

  bool operator==(const Strings&) const = default;
};

struct stringField {
  std::string_view name;
  std::string Strings::*member;
};
// Every field in declaration order.
extern const std::array<stringField, 28> stringFields;

// The fields that are formats, with their number of text arguments.
inline constexpr std::array<std::pair<std::string_view, int>, 7> formatArgs{{
    {"UpToDateMessage", 2},
    {"UnavailableMessage", 1},
    {"Available", 1},
    {"AvailableMessage", 3},
    {"Progress", 2},
    {"Megabytes", 1},
    {"ReadyMessage", 2},
}};

// Base languages written right to left.
inline constexpr std::array<std::string_view, 6> rtlLanguages{"ar", "fa", "he", "ps", "ur", "yi"};
// Language keys whose numbers take a decimal comma.
inline constexpr std::array<std::string_view, 10> commaLanguages{"de", "es", "fr", "it", "nl",
                                                                 "pl", "pt-BR", "ru", "tr", "uk"};

// The English defaults.
const Strings& english();
// The built-in translations by language key, every field filled. No English row.
const std::map<std::string, Strings>& translations();

// Checks every override; each failure reads "strings of \"<key>\": <error>", one
// per line.
base::Status checkStrings(const std::map<std::string, Strings>& overrides);

}  // namespace ruvi::updater
