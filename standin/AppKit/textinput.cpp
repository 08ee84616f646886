// AppKit stand-in: text input. A view that adopts NSTextInputClient has an input
// context (NSTextInputContext, made on first request, kept by the view) that counts
// discardMarkedText and invalidateCharacterCoordinates; interpretKeyEvents: hands each
// key-down to it, and the context carries out what the desktop's input method makes of
// the key on its client: marked text, inserted text with their replacement ranges, and
// commands. After each mark it asks the client what an input method asks before it
// places its candidate window (selection, marked range, the text and first rectangle of
// the marked range, the character at the pointer) and records the answers in the
// desktop. A responder without an input context gets the key's characters, or its
// command, directly.
#include <cstdio>
#include <string>
#include <vector>

#include "standin/AppKit/AppKit.h"
#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

namespace appkit {
namespace {

constexpr unsigned long kNotFound = 0x7fffffffffffffff;
constexpr unsigned long kKeyDown = 10;

struct ContextState {
  id client = nullptr;  // weak: the view keeps its context
  int discards = 0, invalidations = 0;
};
objc::Slot<ContextState> contextState;

bool Responds(id obj, const char* sel) { return obj && class_respondsToSelector(object_getClass(obj), objc::Sel(sel)); }

std::string Loc(unsigned long v) { return v == kNotFound ? "none" : std::to_string(v); }
std::string RangeText(NSRange r) { return Loc(r.location) + " " + std::to_string(r.length); }
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// What an input method asks before it shows its candidates, recorded with the answers.
void AskClient(id client) {
  NSRange selected{kNotFound, 0}, marked{kNotFound, 0};
  if (Responds(client, "selectedRange")) {
    selected = objc::Send<NSRange>(client, "selectedRange");
    zrd_im_record(("selectedRange " + RangeText(selected)).c_str());
  }
  if (Responds(client, "markedRange")) {
    marked = objc::Send<NSRange>(client, "markedRange");
    zrd_im_record(("markedRange " + RangeText(marked)).c_str());
  }
  const NSRange r = marked.location != kNotFound ? marked : selected;
  if (r.location != kNotFound && Responds(client, "attributedSubstringForProposedRange:actualRange:")) {
    NSRange actual{kNotFound, 0};
    id sub = objc::Send(client, "attributedSubstringForProposedRange:actualRange:", r, &actual);
    const std::string text = sub ? Text(objc::Send(sub, "string")) : "";
    zrd_im_record(("substring " + RangeText(r) + " \"" + text + "\" actual " + RangeText(actual)).c_str());
  }
  if (r.location != kNotFound && Responds(client, "firstRectForCharacterRange:actualRange:")) {
    NSRange actual{kNotFound, 0};
    const Rect f = objc::Send<Rect>(client, "firstRectForCharacterRange:actualRange:", r, &actual);
    zrd_im_record(("firstRect " + Num(f.o.x) + " " + Num(f.o.y) + " " + Num(f.s.w) + " " + Num(f.s.h) + " actual " +
                   RangeText(actual))
                      .c_str());
  }
  if (Responds(client, "characterIndexForPoint:")) {
    const unsigned long i = objc::Send<unsigned long>(client, "characterIndexForPoint:", PointerOnScreen());
    zrd_im_record(("index " + Loc(i)).c_str());
  }
}

void Command(id target, const std::string& selector) {
  if (Responds(target, "doCommandBySelector:")) {
    objc::Send<void>(target, "doCommandBySelector:", objc::Sel(selector.c_str()));
  } else if (Responds(target, selector.c_str())) {
    objc::Send<void>(target, selector.c_str(), static_cast<id>(nullptr));
  }
}

signed char HandleEvent(id self, SEL, id ev) {
  id client = contextState(self).client;
  if (!client || !ev || EventOf(ev).type != kKeyDown) return 0;
  const EventFields f = EventOf(ev);
  zrd_im_step raw[8];
  const size_t n = std::min<size_t>(zrd_im_key(f.keyCode, f.flags, f.characters.c_str(), raw, 8), 8);
  struct Step {
    zrd_im_step step;
    std::string text;
  };
  std::vector<Step> steps;
  for (size_t i = 0; i < n; ++i) steps.push_back({raw[i], raw[i].text ? raw[i].text : ""});
  for (const Step& s : steps) {
    NSRange replace{kNotFound, 0};
    if (s.step.replace_marked && Responds(client, "markedRange")) replace = objc::Send<NSRange>(client, "markedRange");
    switch (s.step.kind) {
      case zrd_im_mark: {
        id text = objc_autorelease(
            objc::Send(objc::Send(objc::AsId(objc_getClass("NSAttributedString")), "alloc"), "initWithString:",
                       Str(s.text)));
        const NSRange sel{s.step.selection[0], s.step.selection[1]};
        objc::Send<void>(client, "setMarkedText:selectedRange:replacementRange:", text, sel, replace);
        AskClient(client);
        break;
      }
      case zrd_im_insert:
        objc::Send<void>(client, "insertText:replacementRange:", Str(s.text), replace);
        break;
      default:
        Command(client, s.text);
        break;
    }
  }
  return 1;
}

// interpretKeyEvents: of every responder.
void InterpretKeyEvents(id self, SEL, id events) {
  const unsigned long count = events ? objc::Send<unsigned long>(events, "count") : 0;
  for (unsigned long i = 0; i < count; ++i) {
    id ev = objc::Send(events, "objectAtIndex:", i);
    id ctx = Responds(self, "inputContext") ? objc::Send(self, "inputContext") : nullptr;
    if (ctx) {
      objc::Send<signed char>(ctx, "handleEvent:", ev);
      continue;
    }
    if (EventOf(ev).type != kKeyDown) continue;
    const std::string chars = EventOf(ev).characters;
    if (chars.empty()) continue;
    const unsigned char c = static_cast<unsigned char>(chars[0]);
    const bool function = chars.size() == 3 && c == 0xEF && static_cast<unsigned char>(chars[1]) >= 0x9C &&
                          static_cast<unsigned char>(chars[1]) <= 0xA3;  // U+F700 to U+F8FF
    if (c < 0x20 || c == 0x7F || function) {
      Command(self, "noop:");
    } else if (Responds(self, "insertText:")) {
      objc::Send<void>(self, "insertText:", Str(chars));
    }
  }
}

id InputContext(id self, SEL) {
  static Protocol* client = objc_getProtocol("NSTextInputClient");
  if (!client || !class_conformsToProtocol(object_getClass(self), client)) return nullptr;
  id& ctx = ViewInputContext(self);
  if (!ctx) {
    ctx = objc::Send(objc::Send(objc::AsId(objc_getClass("NSTextInputContext")), "alloc"), "initWithClient:", self);
  }
  return ctx;
}

__attribute__((constructor)) void RegisterTextinput() {
  objc::DeclareProtocol("NSTextInputClient");
  objc::ClassDef("NSTextInputContext")
      .State(contextState)
      .Method("initWithClient:",
              +[](id self, SEL, id client) {
                contextState(self).client = client;
                return self;
              })
      .Method("client", +[](id self, SEL) { return contextState(self).client; })
      .Method("handleEvent:", HandleEvent)
      .Method("discardMarkedText",
              +[](id self, SEL) {
                ++contextState(self).discards;
                zrd_im_discard();
              })
      .Method("invalidateCharacterCoordinates", +[](id self, SEL) { ++contextState(self).invalidations; })
      .Method("activate", +[](id, SEL) {})
      .Method("deactivate", +[](id, SEL) {})
      .Register();
  class_addMethod(objc_getClass("NSResponder"), objc::Sel("interpretKeyEvents:"),
                  reinterpret_cast<IMP>(InterpretKeyEvents), "");
  class_addMethod(objc_getClass("NSView"), objc::Sel("inputContext"), reinterpret_cast<IMP>(InputContext), "");
}

}  // namespace
}  // namespace appkit

void zrak_text_input_counts(void* view, int* discards, int* invalidations) {
  id ctx = view ? appkit::ViewInputContext(static_cast<id>(view)) : nullptr;
  if (discards) *discards = ctx ? appkit::contextState(ctx).discards : 0;
  if (invalidations) *invalidations = ctx ? appkit::contextState(ctx).invalidations : 0;
}
