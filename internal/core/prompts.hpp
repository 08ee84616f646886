#pragma once
// What the application says to a language model for each of its four tasks
// (explanation of a looked-up word, follow-up questions, translation, polishing),
// and how a streamed explanation is read back as labelled lines.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/lang.hpp"

namespace zindrel::core {

// The explanation of a word in its context.
struct ExplainRequest {
  std::string Word;
  std::string Line;
  std::string PrevLine;
  std::string NextLine;
  std::string App;
  std::string Sentence;
  std::string Paragraph;
  std::string SourceLang;
  std::string TargetLang;
};

// Translation of Text; Context only helps and is not itself translated.
struct TranslateRequest {
  std::string Text;
  std::string Context;
  std::string SourceLang;
  std::string TargetLang;
};

// One earlier follow-up exchange.
struct QA {
  std::string Question;
  std::string Answer;
};

struct FollowUpRequest {
  std::string Word;
  std::string Sentence;
  std::string Paragraph;
  std::string Explanation;  // the earlier explanation answer
  std::vector<QA> History;  // oldest first
  std::string Question;
  std::string SourceLang;
  std::string TargetLang;
};

// What a line of an explanation answer holds.
enum ExplainKind : int {
  ExplainText = 0,         // unlabelled
  ExplainMeaning = 1,      // very short meaning
  ExplainExplanation = 2,  // one-sentence explanation
  ExplainSentence = 3,     // translation or paraphrase of the sentence
};

struct ExplainLine {
  ExplainKind Kind = ExplainText;
  std::string Text;

  bool operator==(const ExplainLine&) const = default;
};

// The prompts of one model call.
struct Chat {
  std::string System;
  std::string User;
  int MaxTokens = 0;
};

// The source and target rows for two language codes: an empty source counts as
// English, an empty target as Simplified Chinese; an unknown source gives English,
// an unknown target Simplified Chinese.
std::pair<Language, Language> langPair(std::string_view source, std::string_view target);

// text cut to max code points around the first occurrence of focus, with "…"
// where something was cut off; text of at most max code points is unchanged.
std::string ClipContext(std::string_view text, std::string_view focus, std::size_t max);

std::string SystemPrompt(std::string_view source, std::string_view target);
Chat explainChat(const ExplainRequest& req);

std::string TranslatePrompt(std::string_view source, std::string_view target);
Chat translateChat(const TranslateRequest& req);

// The user prompt of a polish request is the text itself, with a limit of 2048.
std::string PolishPrompt(std::string_view lang);

std::string FollowUpPrompt(std::string_view source, std::string_view target);
Chat followUpChat(const FollowUpRequest& req);

// The labelled lines of an explanation answer, complete or still arriving: a label
// that has only partly arrived, or has no text behind it yet, gives no line.
std::vector<ExplainLine> ParseExplanation(std::string_view answer);

// ParseExplanation for an answer read again and again while it streams: when the
// answer extends the one read before, only what follows its last line feed is read
// (the lines before it are kept), so reading a stream piece by piece costs what the
// pieces cost, plus one comparison of the text read before. Any other answer is read
// from its start.
class ExplanationReader {
 public:
  // The lines of answer, as ParseExplanation(answer) gives them.
  const std::vector<ExplainLine>& Read(std::string_view answer);

 private:
  bool read_ = false;
  std::string seen_;           // the answer read last
  std::size_t complete_ = 0;   // bytes of seen_ up to and including its last line feed
  std::size_t kept_ = 0;       // lines_ read from those bytes
  std::vector<ExplainLine> lines_;
};

}  // namespace zindrel::core
