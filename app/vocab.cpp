/*
 * Connects lookups to the vocabulary store and the popup. Recording a lookup files the word and
 * copies its count and saved state into the popup; the toggle and the meaning notes then work on
 * the word the popup holds. A change in the vocabulary redraws the tray and the review window on
 * the main thread.
 */
#include "app/vocab.hpp"

#include <string>

#include "app/popup.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "app/vocab_view.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/prompts.hpp"
#include "internal/core/redact.hpp"
#include "internal/core/vocab.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

void zindrel::recordLookup(const core::DictResult& dr, const core::Capture& c, const core::Settings& s) {
  // Reset before the checks below: a refused word leaves vocabWord empty, which turns toggleVocab
  // and noteMeaning into no-ops.
  popup->vocabWord.clear();
  popup->lookups = 0;
  popup->inVocab = false;
  const std::string word(base::TrimSpace(c.Token));
  const core::Language lang = core::LookupLang(c.Lang).first;
  // The limit counts code points, not bytes: 40 pass, 41 do not.
  if (!s.Vocab || word.empty() || base::utf8::RuneCount(word) > 40 || !lang.Matches(word) || core::LooksSecret(word)) return;
  std::string key = word, phonetic, meaning;
  if (dr.Main) {
    // An inflected form is filed under the headword of its entry.
    key = dr.Main->Word;
    phonetic = dr.Main->Phonetic;
    // The reading stands in only when it differs from the headword, since repeating the word would
    // add nothing.
    if (phonetic.empty() && dr.Main->Reading != dr.Main->Word) phonetic = dr.Main->Reading;
    if (!dr.Main->Senses.empty()) meaning = dr.Main->Senses.front();
  }
  popup->vocabWord = key;
  // Surface keeps the form that was looked up, even when key is the headword.
  core::Lookup l{.Surface = word, .Sentence = contextSentence(c), .App = c.AppName};
  const core::VocabEntry e = vocab->Record(c.Lang, key, phonetic, meaning, std::move(l));
  popup->lookups = e.Count;
  popup->inVocab = e.Saved;
}

void zindrel::toggleVocab() {
  if (!popup || popup->vocabWord.empty()) return;
  popup->inVocab = !popup->inVocab;
  vocab->SetSaved(popup->capture.Lang, popup->vocabWord, popup->inVocab);
  popup->changed();
}

void zindrel::noteMeaning(const std::string& text, const core::Capture& c) {
  if (!popup || popup->vocabWord.empty()) return;
  const std::string sentence = contextSentence(c);
  for (const core::ExplainLine& line : core::ParseExplanation(text))
    if (line.Kind == core::ExplainMeaning) vocab->SetMeaning(c.Lang, popup->vocabWord, sentence, line.Text);
}

void zindrel::vocabChanged() {
  ruvi::onMain([this] {
    refreshTray();
    // The review can exist without a window, so both are checked.
    if (review && review->win) review->win->Invalidate();
  });
}

}  // namespace zindrel
