/*
 * Builds the system prompt, user prompt and token limit of a model call and turns an explanation
 * answer back into labelled lines. The chat builders put the user text together, running the
 * looked-up word and the text around it through Redact, and take the system prompt from the
 * matching prompt function, which gets its language names from the language table. Both ways of
 * reading an answer go through parseLine, so a streamed answer gives the same lines as a whole
 * one. The labels that SystemPrompt asks for must stay among those in kLabels, or the answer's
 * lines come back unlabelled.
 */
#include "internal/core/prompts.hpp"

#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/redact.hpp"

namespace zindrel::core {
namespace {

// Counted in code points, without the ellipses: a paragraph cut at both ends has 1202.
constexpr std::size_t kContextMax = 1200;
constexpr std::string_view kEllipsis = "…";

// The text is compared with an upper-cased line, so a label with Latin letters must be written in
// upper case here.
struct Label {
  std::string_view text;
  ExplainKind kind;
};

// Searched in this order: EXPLANATION must come before its prefix EXPLAIN.
constexpr std::array<Label, 7> kLabels{{
    {"MEANING", ExplainMeaning},
    {"EXPLANATION", ExplainExplanation},
    {"EXPLAIN", ExplainExplanation},
    {"SENTENCE", ExplainSentence},
    {"语境义", ExplainMeaning},
    {"解释", ExplainExplanation},
    {"整句", ExplainSentence},
}};

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Simple per-code-point Unicode upper case.
std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = base::utf8::DecodeRune(s, i);
    // The width tells an invalid byte from a real U+FFFD, which takes three bytes. Keeping the
    // byte matters while an answer streams: a character that has only partly arrived stays a byte
    // prefix of its label, so parseLine holds it back.
    if (d.rune == base::utf8::kReplacement && d.width == 1) {
      out.push_back(s[i]);  // keep an invalid byte as it is
    } else {
      base::utf8::Append(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(d.rune))));
    }
    i += d.width;
  }
  return out;
}

// The sentence and, when it adds something, the clipped paragraph around it.
void appendSentence(std::string& out, std::string_view sentence, std::string_view paragraph) {
  // Redacted before it serves as the focus below, because ClipContext searches for it in a
  // paragraph that is redacted too. If the two no longer match, the clip starts at the beginning
  // of the paragraph.
  std::string s = Redact(base::TrimSpace(sentence));
  fmt::format_to(std::back_inserter(out), "Sentence: {}\n", s);
  std::string_view p = base::TrimSpace(paragraph);
  if (!p.empty() && p != base::TrimSpace(sentence)) {
    // Redact sees the whole paragraph before it is cut, so the edge of the cut cannot split
    // something it would have recognised.
    fmt::format_to(std::back_inserter(out), "Surrounding paragraph: {}\n",
                   ClipContext(Redact(p), s, kContextMax));
  }
}

}  // namespace

std::pair<Language, Language> langPair(std::string_view source, std::string_view target) {
  if (source.empty()) source = "en";
  if (target.empty()) target = "zh-Hans";
  // The found flag is ignored for the source, because the row for an unknown code is already
  // English. The target needs the second lookup below, since its fallback is Simplified Chinese.
  Language src = LookupLang(source).first;
  auto [tgt, found] = LookupLang(target);
  if (!found) tgt = LookupLang("zh-Hans").first;
  return {src, tgt};
}

std::string ClipContext(std::string_view text, std::string_view focus, std::size_t max) {
  const std::size_t n = base::utf8::RuneCount(text);
  // Beyond this point n is greater than max, so n - max below cannot wrap around.
  if (n <= max) return std::string(text);
  std::size_t centre = 0;
  if (!focus.empty()) {
    if (auto at = text.find(focus); at != std::string_view::npos) {
      // The middle of the focus in code points. Without a focus, or when it does not occur, the
      // centre stays 0 and the start of the text is kept.
      centre = base::utf8::RuneCount(text.substr(0, at)) + base::utf8::RuneCount(focus) / 2;
    }
  }
  // The sizes are unsigned, so the comparison stops the subtraction from wrapping for a focus near
  // the start. With 10 code points, max 4 and a one-character focus at 9, the centre is 9 and
  // start is 7; as 7 + 4 passes the end, start moves back to 6 and the window is still 4 long.
  std::size_t start = centre > max / 2 ? centre - max / 2 : 0;
  if (start + max > n) start = n - max;
  // Turned into byte offsets only now, so a cut never falls inside a character.
  const std::size_t from = base::utf8::ByteOffset(text, start);
  const std::size_t to = base::utf8::ByteOffset(text, start + max);
  std::string out;
  if (start > 0) out += kEllipsis;
  out += text.substr(from, to - from);
  if (start + max < n) out += kEllipsis;
  return out;
}

std::string SystemPrompt(std::string_view source, std::string_view target) {
  auto [s, t] = langPair(source, target);
  std::string out =
      "You are the assistant inside a desktop word-lookup tool. The user is reading text on "
      "screen (AI output, terminal logs, web pages or video subtitles) and pointed at a word. "
      "The text looks like ";
  out += s.EnglishName;
  out += " (detected automatically; if the word or sentence is clearly in another language, "
         "go by the text). Answer in ";
  out += t.EnglishName;
  out += ". Output exactly these three lines and nothing else, keeping the English labels as "
         "they are:\nMEANING: what the word means in this sentence (very short: at most about "
         "15 characters or 6 words)\nEXPLAIN: one sentence on what it means here; for a "
         "technical term, command flag or error code, say what it does\nSENTENCE: ";
  // Codes are compared after the fallbacks in langPair, so an empty source with an English target
  // also asks for a paraphrase.
  if (s.Code != t.Code) {
    out += "a natural " + t.EnglishName + " translation of the sentence the word is in";
  } else {
    out += "a plain paraphrase of that sentence in " + t.EnglishName;
  }
  return out;
}

Chat explainChat(const ExplainRequest& req) {
  std::string user = fmt::format("Word: {}\n", Redact(req.Word));
  if (!req.App.empty()) user += fmt::format("App: {}\n", req.App);
  // A sentence of white space counts as missing. The paragraph is then left out as well, and the
  // lines around the word take its place.
  if (!base::TrimSpace(req.Sentence).empty()) {
    appendSentence(user, req.Sentence, req.Paragraph);
  } else {
    if (!req.PrevLine.empty()) user += fmt::format("Previous line: {}\n", Redact(req.PrevLine));
    user += fmt::format("Line: {}\n", Redact(req.Line));
    if (!req.NextLine.empty()) user += fmt::format("Next line: {}\n", Redact(req.NextLine));
  }
  return {SystemPrompt(req.SourceLang, req.TargetLang), std::move(user), 400};
}

std::string TranslatePrompt(std::string_view source, std::string_view target) {
  auto [s, t] = langPair(source, target);
  return "You are the translation engine inside a desktop reading tool. Translate the text the "
         "user sends into " +
         t.EnglishName + ". It looks like " + s.EnglishName +
         " (detected automatically); if it is actually in another language, translate from that "
         "language. Output only the translation: no notes, no quotes, no labels. Keep code, "
         "commands, flags, file paths, identifiers, URLs, numbers and error codes exactly as "
         "they are. The text comes from the screen (terminal, web page, OCR), so ignore stray "
         "line breaks and hyphenation, but keep the blank lines between paragraphs: one "
         "translated paragraph for each paragraph, in the same order.";
}

Chat translateChat(const TranslateRequest& req) {
  // Not trimmed, so the white space around the user's text reaches the model; trimming serves only
  // the comparison with the context below.
  std::string text = Redact(req.Text);
  std::string_view context = base::TrimSpace(req.Context);
  std::string user;
  if (!context.empty() && context != base::TrimSpace(req.Text)) {
    user = "Context (for reference only, do not translate it):\n" + Redact(context) +
           "\n\nText to translate:\n" + text;
  } else {
    user = std::move(text);
  }
  return {TranslatePrompt(req.SourceLang, req.TargetLang), std::move(user), 2048};
}

std::string PolishPrompt(std::string_view lang) {
  // An empty or unknown code gives English, the fallback row of LookupLang.
  const Language l = LookupLang(lang).first;
  return "You are the writing assistant inside a desktop tool. The user selected text they "
         "wrote in an input field (an email, chat message, code review comment or document) "
         "and wants it polished. Rewrite it in " +
         l.EnglishName +
         " so it is correct, clear and natural, keeping the meaning, tone, formatting, line "
         "breaks, names, code, commands, URLs and numbers. Do not add new content or answer "
         "questions in it. Output only the rewritten text: no explanations, no quotes.";
}

std::string FollowUpPrompt(std::string_view source, std::string_view target) {
  // Both names are used twice in the prompt: the source for what is read and for example
  // sentences, the target for the answer and for their translations.
  auto [s, t] = langPair(source, target);
  return "You are the assistant inside a desktop word-lookup tool. The user is reading " +
         s.EnglishName +
         " text on screen, looked up a word and now has a follow-up question about it. Answer "
         "in " +
         t.EnglishName +
         ", concisely (at most about 120 words), in plain text: no Markdown headings, no "
         "tables, no bold. Use short numbered lines for lists such as example sentences. Keep "
         "example sentences in " +
         s.EnglishName + " and add a " + t.EnglishName + " translation after each.";
}

Chat followUpChat(const FollowUpRequest& req) {
  std::string user = fmt::format("Word: {}\n", Redact(req.Word));
  if (!base::TrimSpace(req.Sentence).empty()) {
    appendSentence(user, req.Sentence, req.Paragraph);
  }
  if (std::string_view e = base::TrimSpace(req.Explanation); !e.empty()) {
    user += fmt::format("Earlier explanation:\n{}\n", e);
  }
  for (const QA& qa : req.History) {
    user += fmt::format("\nQ: {}\nA: {}\n", qa.Question, qa.Answer);
  }
  // Ends in an open "A:" without a line feed, so the model goes on from the last question in the
  // same form as the earlier exchanges.
  user += fmt::format("\nQ: {}\nA:", req.Question);
  return {FollowUpPrompt(req.SourceLang, req.TargetLang), std::move(user), 700};
}

namespace {

// The line one line of an answer gives, if any (see ParseExplanation).
void parseLine(std::string_view raw, std::vector<ExplainLine>& lines) {
  const std::string_view line = base::TrimSpace(raw);
  if (line.empty()) return;
  const std::string up = upper(line);
  // The label is tested for starting with the line, the reverse of the test below. "MEAN" or a
  // bare "E" therefore gives nothing, even when it is a finished line.
  for (const Label& l : kLabels)
    if (base::HasPrefix(l.text, up)) return;  // a label still arriving

  ExplainLine out{ExplainText, std::string(line)};
  for (const Label& l : kLabels) {
    if (!base::HasPrefix(up, l.text)) continue;
    // Matching uses the upper-cased copy, but the text is cut from the line itself to keep its
    // case. "Explanation : a word" leaves " : a word", and dropping the spaces brings the colon to
    // the front.
    std::string_view rest = line.substr(std::min(l.text.size(), line.size()));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string_view colon;
    if (base::HasPrefix(rest, ":")) {
      colon = ":";
    } else if (base::HasPrefix(rest, "：")) {
      colon = "：";
    } else {
      // Without a colon the line is no label: "SENTENCES: many" leaves "S: many" here and stays
      // unlabelled text.
      continue;
    }
    out = {l.kind, trimmed(rest.substr(colon.size()))};
    break;
  }
  // A label with nothing behind it is dropped, so a streamed line appears only once it has text.
  if (!out.Text.empty()) lines.push_back(std::move(out));
}

}  // namespace

std::vector<ExplainLine> ParseExplanation(std::string_view answer) {
  std::vector<ExplainLine> lines;
  std::size_t pos = 0;
  // The condition includes the size so that text after the last line feed is read too. If the
  // answer ends in a line feed, this last piece is empty and parseLine ignores it.
  while (pos <= answer.size()) {
    std::size_t end = answer.find('\n', pos);
    if (end == std::string_view::npos) end = answer.size();
    parseLine(answer.substr(pos, end - pos), lines);
    pos = end + 1;
  }
  return lines;
}

// The returned reference is to the reader's own list, which the next call changes in place.
const std::vector<ExplainLine>& ExplanationReader::Read(std::string_view answer) {
  const bool extends = read_ && answer.size() >= seen_.size() &&
                       answer.compare(0, seen_.size(), seen_) == 0;
  if (read_ && extends && answer.size() == seen_.size()) return lines_;
  // Also taken on the first call, when nothing has been read yet.
  if (!extends) {
    seen_.clear();
    complete_ = 0;
    lines_.clear();
    kept_ = 0;
  }
  read_ = true;
  // After a reset seen_ is empty and the whole answer is appended, otherwise only its new end. The
  // lines in lines_ own their text, so they stay valid when seen_ grows and moves.
  seen_.append(answer.substr(seen_.size()));
  // The lines of the last, unfinished line go; each newly finished line is read
  // once and kept; what follows the last line feed is read again next time.
  lines_.resize(kept_);
  for (;;) {
    // The search starts behind the last finished line, so finished lines are not scanned again.
    const std::size_t end = seen_.find('\n', complete_);
    if (end == std::string::npos) break;
    parseLine(std::string_view(seen_).substr(complete_, end - complete_), lines_);
    complete_ = end + 1;
  }
  // Must be set before the unfinished rest is parsed, as the next call cuts lines_ back to this
  // count. After "MEANING: a\nEXPLAIN: b", complete_ is 11, kept_ is 1 and lines_ holds two lines.
  kept_ = lines_.size();
  parseLine(std::string_view(seen_).substr(complete_), lines_);
  return lines_;
}

}  // namespace zindrel::core
