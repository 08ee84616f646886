#pragma once
// Cloze prompts and the export of vocabulary entries for Anki's text import.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/vocab.hpp"

namespace zindrel::core {

// The sentence with the first whole-word match of word (case-folded) replaced by
// "____", and true; without a whole match the first match of any kind, stretched
// to the end of its word; without any match the sentence unchanged and false.
std::pair<std::string, bool> Cloze(std::string_view sentence, std::string_view word);

// Tab-separated text with Anki's header lines, one card per entry in the given order.
std::string ExportTSV(const std::vector<VocabEntry>& entries);

}  // namespace zindrel::core
