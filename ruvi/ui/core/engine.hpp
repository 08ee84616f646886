#pragma once
// The UI runtime of one window's content (engine): the frame loop, commit, focus
// scopes, input routing and the window's per-frame services. Its build context
// and the handles view code holds are in context.hpp and element.hpp; the
// out-of-line templates of the three close this header.
#include "ruvi/ui/core/context.hpp"
#include "ruvi/ui/core/owned.hpp"

namespace ruvi::ui {

// The feature records the engine holds, made and freed by their features
// (owned.hpp): the painter (paint.cpp), the path scratch (pathmask.cpp), the icon scratch and picture cache
// (svg.cpp), the glyph batch and the measure cache (richtext.cpp), the static text
// selection (textselection.cpp), the menu requests (popup_menu.cpp) and where
// each transition match key was last shown (transition.cpp).
struct Painter;
struct paths;
struct svgs;
struct glyphRun;
struct textSelection;
struct menuState;
struct measureCache;
struct matchTable;
struct shownMenu;
struct editItem;
Painter* newRecord(Painter*);
void deleteRecord(Painter*) noexcept;
paths* newRecord(paths*);
void deleteRecord(paths*) noexcept;
svgs* newRecord(svgs*);
void deleteRecord(svgs*) noexcept;
glyphRun* newRecord(glyphRun*);
void deleteRecord(glyphRun*) noexcept;
measureCache* newRecord(measureCache*);
void deleteRecord(measureCache*) noexcept;
textSelection* newRecord(textSelection*);
void deleteRecord(textSelection*) noexcept;
menuState* newRecord(menuState*);
void deleteRecord(menuState*) noexcept;
matchTable* newRecord(matchTable*);
void deleteRecord(matchTable*) noexcept;

// ---- frame loop, commit and focus scopes ----
// The scope of one Tab-order entry: the innermost modal around it (0 = the
// window), the element its pop-over is attached to, the outermost focus group.
struct focusScope {
  uint64_t modal = 0, anchor = 0, group = 0;
};
// One hit-test rectangle, untransformed (layout coordinates) with the state whose
// world transform maps it; later entries lie on top.
struct hit {
  state* st = nullptr;
  Rect r;
  uint32_t flags = 0;
};
// A focus group found by commit.
struct groupInfo {
  Orientation orient = 0;
  bool rtl = false, selects = false;
  uint64_t checked = 0;
};
// A shortcut registration of one pass, and a routed press waiting for its taker.
struct shortcutReg {
  uint64_t id = 0;
  platform::Modifiers mods = 0;
  platform::Key key = platform::KeyNone;
  bool overlay = false;
  int32_t serial = 0;
  bool retried = false;
};
// What connects a state's text client to the platform's text input: answers
// zeros and ignores edits unless its element is the focused, enabled element of
// a focused window (input_method.cpp).
struct textInputAdapter final : platform::TextInputClient {
  engine* rt = nullptr;
  uint64_t id = 0;
  Bounds BoundsForRange(platform::TextRange r) override;
  std::optional<int> IndexForPoint(double x, double y) override;
  std::optional<platform::TextRange> MarkedRange() override;
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override;
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  void UnmarkText() override;
  // After an edit: a frame and the text-input state.
  void changed();
  // Ends an open composition and detaches the adapter.
  void release();
};

// The modifier of the standard editing shortcuts and of the scroll keys' jumps.
inline constexpr platform::Modifiers commandMod = platform::ModCommand;

// Which element's tooltip a window shows (tooltip.cpp): the decision of the last
// pass, the hover and focus candidates and since when, a dismissal, and when a
// tooltip was last visible.
struct tooltips {
  uint64_t frame = 0;
  int pass = -1;
  uint64_t shown = 0;
  bool byFocus = false;
  uint64_t hover = 0, focus = 0;
  timePoint hoverSince{}, focusSince{};
  uint64_t dismissed = 0;
  timePoint lastShown{};
};

struct engine {
  // The engine of a view for a window host.
  static std::shared_ptr<engine> newRuntime(viewFunc view, host* h);
  ~engine();

  // Identity and wiring.
  std::weak_ptr<engine> owner;  // handed out in Services
  std::shared_ptr<Context> public_;
  std::shared_ptr<elementOwner> arena;
  bool handleChecks = false;
  viewFunc view;
  ui::host* host = nullptr;
  context c;
  text::System* text = nullptr;  // the process's shared text system

  // Frame counters and build state.
  uint64_t frame = 0;
  int pass = 0;
  uint64_t epoch = 0;
  bool inFrame = false;
  // Read by Services from any thread (acquire); set once, on the UI thread, with
  // release order, so a worker that sees it set also sees what closing did.
  std::atomic<bool> closed = false;
  bool exitsBuilt = false;

  // Pending value inputs and recorded actions.
  int32_t building = 0;
  std::vector<valueInput> inputs;
  std::vector<inputAction> afterInputs;
  size_t inputAt = 0, afterInputAt = 0;
  bool applyingInputs = false;
  std::vector<int> waitingInputs, waitingActions;
  std::vector<state*> typedInputs;
  std::vector<state*> notices;
  std::vector<action> actions;
  // Focus bindings by the bound variable's address.
  std::unordered_map<const void*, focusField> focusFields;

  // Layout: the flex scratch, the text request and selection rectangles reused
  // frame after frame; input that the build consumed; list rows built during
  // layout; another frame wanted; elements to scroll into view.
  flexScratch flex;
  gridScratch grid;
  text::Params textRequest;
  std::vector<text::Rect> selectionRects;
  bool consumed = false, late = false, animating = false;
  std::vector<uint64_t> revealIDs;

  // Persistent element state.
  std::unordered_map<uint64_t, std::unique_ptr<state>> states;
  // Released states kept with their map nodes, so that rows scrolling into a list
  // take a state without allocating.
  std::vector<std::unordered_map<uint64_t, std::unique_ptr<state>>::node_type> free;
  static constexpr size_t maxFree = 256;
  // Router pages whose states survive without being built; emptied every pass.
  std::unordered_map<uint64_t, bool> kept;

  // Painting: the frame's scene, the window's painter (its occlusion lists keep
  // their storage), the paints made, paint-only frames asked for, the focused
  // element and whether rings show, the elements under the pointer and the scroll
  // bar being dragged.
  scene::Scene scene;
  owned<Painter> painterKept = makeRecord<Painter>();
  owned<ui::paths> pathsKept = makeRecord<ui::paths>();
  owned<ui::svgs> svgsKept = makeRecord<ui::svgs>();
  Painter& painter = *painterKept;
  ui::paths& paths = *pathsKept;  // scratch of every path and polyline draw
  ui::svgs& svgs = *svgsKept;     // icon scratch and the picture cache
  uint64_t paints = 0;
  bool repainting = false;
  timePoint repaintAt{};  // none when zero
  uint64_t focused = 0;
  bool focusVisible = false;
  std::vector<uint64_t> hover;
  struct barDrag {
    state* st = nullptr;
    double contentW = 0, contentH = 0;  // the content size at the press
    bool horizontal = false;
    float start = 0;  // the pointer along the bar's axis at the press (layout space)
    double from = 0;  // the offset on that axis at the press
  } scrollDrag;
  float barWidth = 6;  // the theme's scroll-bar width at the last paint

  // Paints the laid-out tree of root for a window of w × h points at scale into
  // the scene.
  void paint(node* root, float w, float h, float scale);
  // An in-window drag's image above the frame (dragdrop.cpp); the colour
  // transition of n's background and border (transition.cpp).
  void paintDrag(Painter& p, float w, float h);
  void animateColors(node* n);

  // Text painting: the glyph batch every text reuses, the measure cache of run
  // lists drawn by custom paint code (8 slots filled round robin), the selection
  // rectangles of inline placement, and the current selection scope of static text.
  owned<ui::glyphRun> glyphRunKept = makeRecord<ui::glyphRun>();
  owned<measureCache> measuredKept = makeRecord<measureCache>();
  owned<textSelection> selectionKept = makeRecord<textSelection>();
  ui::glyphRun& glyphRun = *glyphRunKept;
  measureCache& measured = *measuredKept;
  int nextMeasured = 0;
  std::vector<text::Rect> inlineRects;
  textSelection& selection = *selectionKept;
  std::vector<state*> texts;  // the selectable texts of the last collection, in tree order

  // The layout request of runs at a width, from the measure cache.
  const text::Params& richParams(const std::vector<Span>& runs, float width);
  // Appends the accessibility nodes of the inline elements of text t under the
  // node at index parent.
  void accessInline(std::vector<platform::AccessNode>& list, const node* t, int parent);

  // Keyboard focus of the window.
  bool windowFocused = true;
  bool focusRead = false;  // something read windowFocused in this frame

  // Context operations, element input and handles (context.cpp,
  // element_input.cpp, handle.cpp): the modifiers of the last input, the frame
  // that runs without animation, messages for assistive technology, the caret
  // blink clock, the handle bindings made for this window.
  platform::Modifiers mods = 0;
  uint64_t instantFrame = 0;
  // Whether the view disabled animations in the current frame.
  bool instant() const { return instantFrame != 0 && instantFrame == frame; }
  // Element transitions (transition.cpp): the layout size of the previous pass,
  // the records by element id, the elements of the pass by id (filled on demand by
  // the exit pass) and where each match key was last shown.
  float laidW = 0, laidH = 0;
  std::unordered_map<uint64_t, std::shared_ptr<transitionRecord>> trans;
  std::unordered_map<uint64_t, node*> byID;
  owned<matchTable> matchedKept = makeRecord<matchTable>();
  matchTable& matched = *matchedKept;
  void animateLayout(float w, float h);
  void animateExits(node* root, motionTime now, bool reduce);
  std::unordered_map<uint64_t, node*>& elementsByID(node* root);
  void animateMatches();
  std::vector<std::string> announcements;
  timePoint blinkStart{};
  std::vector<std::shared_ptr<handleBinding>> refs;
  // Registers r for the next frame's key routing and takes the press delivered
  // for its id, modifiers and key, if any (marking the input consumed).
  bool takeShortcut(const shortcutReg& r);
  // Whether the focused element is id or lies inside it (committed parents).
  bool focusWithin(uint64_t id);
  // Runs a handle's shortcut action (kind 5) of this pass.
  void runHandleShortcut(action& a);
  // Marks every binding of this window closed and forgets them.
  void closeRefs();

  // Theme, preferences and locale.
  bool dark = false, darkKnown = false;
  Preferences prefs;
  bool prefsKnown = false;
  std::string lang;
  Theme theme;
  bool themeOK = false;
  Theme passTheme;

  // The theme of the current pass: a copy of the resolved theme.
  Theme* defaultTheme();
  // The user's preferences, read from the host once until cleared.
  const Preferences& preferences();
  // Whether the window lays out right-to-left.
  bool direction();
  // The state of id, made when missing; dup: already looked up in this pass.
  std::pair<state*, bool> lookState(uint64_t id);
  // Gives back a state looked up in this pass under an id no longer used.
  void unlook(state* st);
  // Reports a second element keyed alike under one parent: counted, and warned
  // about once per id (with the application line that built it).
  void duplicateKey(uint64_t id, const ui::Key& k);
  int duplicates = 0;
  std::unordered_set<uint64_t> dupKeys;  // ids already warned about
  // Frame statistics (none unless RUVI_FRAME_STATS switches them on).
  std::shared_ptr<frameStats> stats;
  // The record at an arena position of this pass.
  node* nodeAt(uint32_t slot);
  // The handle of a record.
  Element wrapElement(node* n);
  // Makes every outstanding Context and Element dead.
  void close();
  // Whether the window has keyboard focus; notes that the frame read it.
  bool windowFocus() {
    focusRead = true;
    return windowFocused;
  }
  // Whether window point p hits the box r (layout coordinates) of the element
  // whose state is s: inside r under s's world transform, inside every clipping
  // ancestor's rounded clip and inside the window.
  bool contains(const state* s, Rect r, Point p);

  // ---- frame loop (frame.cpp), commit and prune (commit.cpp), focus scopes
  // (scopes.cpp) ----
  bool closing = false;  // close asked for while a frame runs
  bool redraw = false;   // the next frame event may repaint only
  bool held = false;     // a frame was wanted while occluded
  timePoint repaintDue{};
  std::array<float, 3> painted{};  // width, height and scale of the last full frame
  uint64_t gen = 0;                // text generation of the last full frame
  std::mutex wakeMu;               // guards wakeAt only
  timePoint wakeAt{};
  std::function<timePoint()> clock;  // injected; none: the steady clock
  uint8_t cursor = 0;                // host value sent last; 255: a web view's own
  bool access = false;               // the accessibility tree is exported
  state* pressed = nullptr;
  float pointerX = 0, pointerY = 0;
  bool pointerIn = false;
  std::vector<uint64_t> downs, chain;
  std::vector<shortcutReg> regs, nextRegs, delivered, unrouted, retried;
  std::vector<hit> hits;
  std::vector<uint64_t> focusOrder;
  std::vector<focusScope> focusScopes;
  uint64_t modal = 0, modalLayer = 0;
  focusScope commitScope;
  uint64_t commitPage = 0;
  std::unordered_map<uint64_t, groupInfo> groups;
  std::unordered_map<uint64_t, uint64_t> openers;  // overlay → focus when it appeared
  std::vector<node*> posed;
  // Scratch of prune and of the pop-over ordering, kept between frames.
  std::vector<uint64_t> openersGone;
  std::unordered_map<uint64_t, size_t> popPos;
  std::unordered_map<uint64_t, std::vector<size_t>> popAnchors;
  std::vector<uint8_t> popSeen;
  std::vector<uint64_t> popOrder;
  std::vector<focusScope> popScopes;

  // ---- input (dispatch.cpp, handler.cpp, actions.cpp) ----
  // The one entry of the window's input: dispatches a surface event; true only for
  // a handled key down or file and data drag.
  bool event(const platform::SurfaceEvent& ev);
  int pressButton = 0, pressClicks = 0;
  uint64_t pressDragger = 0;
  // Drag and drop (dragdrop.cpp, data_drag.cpp, drop.cpp): the in-window drag;
  // the data drag hovering over the window and the element accepting it; the drop
  // formats last sent and their scratch; the file drop target under a file drag.
  std::optional<valueDrag> drag;
  std::optional<platform::DataDragEvent> incoming;
  uint64_t dataOver = 0;
  std::vector<transfer::Format> dropFormats, dropScratch;
  uint64_t dropOver = 0;
  // The first enabled element at window point (x, y) accepting value; 0 none.
  uint64_t valueTarget(float x, float y, const std::any& value);
  // Hands the press to the source around the pressed element once it moved 4 points.
  bool handPress(float x, float y);
  // The press point of st in window coordinates.
  Point pressPoint(const state* st) const;
  // Starts the system drag of source src from the pointer at (x, y); its end
  // (dataDragDone) forgets the drag and the press.
  void startDataDrag(state* src, float x, float y);
  void dataDragDone();
  // The preview image (a DragImage, none for an empty visible box) of st's
  // visible box cut from the last painted frame, and its hotspot.
  std::pair<std::any, Point> dataPreview(const state* st);
  // The element at (x, y) taking the data drag ev (0: none), with ev's answer
  // (operation and formats) set; the enabled file drop target at (x, y).
  uint64_t dataTargetAt(float x, float y, platform::DataDragEvent& ev);
  uint64_t dropTarget(float x, float y);
  // Cancels a system drag whose source was not built in the frame's last pass.
  void cancelLostDrag();
  struct {
    uint64_t id = 0, prev = 0;
    int base = 0;
  } lastPress;
  std::vector<platform::Key> byPosition;  // physical keys turned into key codes at key down
  // Keyboard routing (keys.cpp): presses queued for the next frame's routing
  // (only mods and key used); scratch of focus chains and of Tab candidates.
  std::vector<shortcutReg> keys;
  std::vector<uint64_t> focusIDs, tabList;
  // Focus groups (focusgroup.cpp): the group of every Tab-order entry in one, and
  // each group's last focused member.
  std::unordered_map<uint64_t, uint64_t> memberOf, groupLast;
  // The ids of the focused element and its ancestors, innermost first, into out.
  void focusChain(std::vector<uint64_t>& out);
  // Whether a registration of the previous frame takes mods+key for the focus
  // chain (or, with window, for the window); claimed: with window.
  bool claimedBy(platform::Modifiers m, platform::Key key, bool window);
  bool claimed(platform::Modifiers m, platform::Key key) { return claimedBy(m, key, true); }
  state* focusedState();
  // Tab traversal; arrows in a focus group (true: focus moved); whether Tab may stop at id.
  void moveFocus(bool backward);
  bool groupKey(platform::Modifiers m, platform::Key key);
  bool tabStop(uint64_t id);
  // Focuses id as the keyboard does: visible, blink restarted, revealed.
  void keyboardFocus(uint64_t id);
  // The scroll keys (scrolling.cpp): true when something scrolled.
  bool scrollKey(platform::Modifiers m, platform::Key key);
  // Key consumers of other folders: an in-window drag takes Escape as its cancel
  // (dragdrop.cpp); the context-menu key opens the focused element's menu
  // (popup_menu.cpp); static text selection takes a key (textselection.cpp).
  bool dragCancel();
  bool menuKey();
  bool textSelectionKey(state* st, platform::Modifiers m, platform::Key key);
  // Of the scrolling-into-view code: scrolls id into view at the next layout.
  void reveal(uint64_t id);
  void pointerMove(float x, float y);
  void pointerDown(float x, float y, int button, platform::Modifiers m, int clicks);
  void pointerUp(int button, int clicks);
  int countPress(const std::vector<uint64_t>& chain, const state* target, const state* hs, int clicks);
  void pressMove(float ox, float oy, float x, float y);
  void windowBlur();
  void keyUp(const platform::SurfaceEvent& ev);
  // Raw handler delivery: ev in st's local coordinates at the pointer; true when
  // the handler took it (a frame follows).
  bool deliver(state* st, InputEvent& ev);
  // The first enabled state with a handler in chain, innermost first; the focused
  // element's when it has a handler and the window has focus.
  state* handler(const std::vector<uint64_t>& chain);
  state* focusHandler();
  void modsChanged(platform::Modifiers m);
  // The node of an action in this pass, or none.
  node* actionNode(const action& a);
  // Operations of the keyboard, scrolling, editing, selection, menu and drag code;
  // until it comes they take nothing.
  bool keyDownPhysical(platform::Modifiers m, platform::Key key, platform::Key physical, bool repeat);
  void scroll(float dx, float dy, platform::Modifiers m, bool precise);
  bool scrollbarPress(const std::vector<uint64_t>& chain, float x, float y);
  void scrollbarDrag(float x, float y);
  void editEvent(const platform::SurfaceEvent& ev);
  void editorPress(state* st, int count);
  void editorRelease(state* st);
  bool pressTextSelection(state* target, platform::Modifiers m, int count);
  void moveTextSelection(float x, float y);
  bool menuPress(const std::vector<uint64_t>& chain, float x, float y);
  bool menuRelease();
  void openMenuButton(state* st);
  // Menus (popup_menu.cpp): the request, the context-menu target of a chain, the element
  // asked for a text and that text, the edit menu and its commands, a pick.
  owned<menuState> menuKept = makeRecord<menuState>();
  menuState& menu = *menuKept;
  void askMenu(state* st, float x, float y, bool button);
  state* menuTarget(const std::vector<uint64_t>& chain);
  std::pair<state*, state*> textMenu(state* t);
  void editMenu(state* st);
  std::vector<editItem> editCommands(state* st);
  void menuChosen(const std::shared_ptr<shownMenu>& m, int64_t id);
  bool draggedAway(state* st);
  uint64_t pickDragger(const std::vector<uint64_t>& chain, const state* target);
  void dragMove(float x, float y);
  bool dragEnd();
  bool fileDrag(float x, float y);
  bool fileDrop(const std::vector<std::string>& files, float x, float y);
  bool dataDragOver(platform::DataDragEvent* d, float x, float y);
  void clearDataOver();
  bool dataDrop(platform::DataDragEvent* d, float x, float y);
  void surfaceFrame();
  void runFrame();
  void repaintFrame(float w, float h, float scale);
  void endPass();
  void next();
  void requestFrame();
  // The window's content must be drawn again: forgets a pending repaint-only
  // frame and asks for a full one, also while a frame runs.
  void changed();
  void repaintNow();
  // Any thread: the earliest pending wake-up wins.
  void scheduleAt(timePoint t);
  void armTimer();
  timePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
  void updateCursor();
  void endFrame();
  // Paints, painting again at most twice after making room in a full atlas.
  void paintFitting(node* root, float w, float h, float scale);
  void commit(node* root, float w, float h);
  void commitElement(node* n, Rect clip, bool hidden);
  void prune();
  bool keptAlive(const state* st) const;
  void restoreFocus();
  static void forgetInput(state* st);
  focusScope enterScope(node* n);
  void arrangeFocus();
  void placePopovers(std::vector<uint64_t>& order, std::vector<focusScope>& scopes);

  // Frame steps defined by the feature folders (input, text selection, menus,
  // toasts, motion, web views, accessibility). evictPictures (svg.cpp) drops
  // pictures unused for more than 30 frames.
  void routeKeys();
  void dragScroll();
  void scrollTextSelection();
  // Value inputs (value_inputs.cpp): a public builder returned; applies the inputs
  // and actions that became ready.
  void endBuild();
  void finalizeInputs(bool all);
  void runNoticeActions();
  void applyFocusRequests();
  void applyFocusBindings();
  void attachTooltip(node* n, std::string_view text, Color bg, Color fg);
  void runActions();
  void prepareSelectable(node* root);
  void resolveMenu();
  void collectSelectable(node* root, bool all);
  void syncTextSelection();
  void syncDropFormats();
  void settleKeys();
  void updateTextInput();
  // The text-input state last sent to the host.
  struct {
    platform::TextInputState state;
    int base = 0;
  } ime;
  void showMenu();
  void noteGroups();
  // Appends the ids from the topmost element at window point (x, y) up to the root;
  // out unchanged when nothing is hit.
  void appendHitChain(std::vector<uint64_t>& out, float x, float y);
  // Makes next the hover chain (its storage is exchanged with the old chain's, which
  // next then holds); true when the chain changed.
  bool setHover(std::vector<uint64_t>& next);
  void buildToasts(context& c);
  // Tooltips (tooltip.cpp): the element whose tooltip shows in this pass (0 for
  // none), decided once per pass; whether a press since the last pass landed on
  // the element, inside it or on what is attached to it.
  tooltips tips;
  uint64_t showTooltip(context& c);
  bool pressedWithin(uint64_t id) const;
  // Toasts (toast.cpp): the live ones oldest first, the id counter, the ones
  // shown in this pass, whether their clocks stand, and the pass of the layer.
  std::vector<toast> toasts;
  uint64_t nextToast = 0;
  std::vector<ui::Toast> toastList;
  bool toastsPaused = false;
  uint64_t toastFrame = 0;
  int toastPass = -1;
  std::chrono::nanoseconds toastAge(const toast& t, timePoint now) const;
  void pauseToasts(bool paused, timePoint now);
  void repose();
  void samplePose(node* n);
  // Advances the pose channels and sets the node's pose transform and fade.
  void showPose(node* n, poseRecord& r);
  // Of the draggable code, which moves an element on top of its pose: the offset
  // of n's drag record refreshed in this frame, advanced to the frame's time
  // (false, shift untouched, when there is none); whether that offset still glides.
  bool dragShift(node* n, Point& shift);
  bool dragGliding(const node* n) const;
  // Embedded web views (webview.cpp): the views met by commit (hidden: the element
  // is hidden by commit's hiding rule), the placements handed over after present,
  // whether the last ones were not empty; a press inside a view and Tab out of it.
  struct webPlace {
    std::shared_ptr<surface::WebView> v;
    Rect frame, clip;  // window points; clip is frame's visible part
    size_t hit = 0;    // the first hit record made after the view
    bool inert = false;
  };
  std::vector<webPlace> webPlaces;
  std::vector<placedWebView> webOut;
  bool webShown = false;
  void noteWebView(node* n, Rect clip, bool hidden);
  void placeWebViews();
  const std::vector<placedWebView>& webViewPlacements();
  void webCovers(const webPlace& p, std::vector<platform::RectF>& out) const;
  void webViewPress(const platform::SurfaceEvent& ev);
  void webViewTabOut(const std::shared_ptr<surface::WebView>& v, bool backward);
  // Accessibility export and actions (access.cpp).
  void accessibilityOn();
  void accessAction(const platform::SurfaceEvent& ev);
  void accessExport();
  platform::AccessTree accessTree();
  void accessElement(platform::AccessTree& t, const node* n, int parent, bool inScroll, const node*& focus);
  void accessDetails(const node* n, platform::AccessNode& a);
  void focusOn(state* st);
  void evictPictures();
  void statsBegin();
  void statsLap(int phase);
  void statsPasses(int n);
  void statsEnd();
};

// A text element showing runs (a rich text) under the current parent; the runs are
// copied into the slot's kept runs (node::spansKept), reusing their strings' storage.
node* coreRichText(context& c, const std::vector<Span>& runs);
// Places the inline children of parent (ranges offset by base) on the rectangles
// of paragraph p's layout.
void placeInline(node* p, node* parent, int64_t base);
// The run with its unset fields taken from style.
Span over(const Span& run, const Span& style);

// The bounds of an element's laid-out box under its world transform.
platform::RectF accessBounds(const node* n);
// The element's accessibility role and whether it gets a node of its own.
std::pair<platform::AccessRole, bool> accessRole(const node* n);
// n's accessibility node under the node at index parent: id, role, label and
// bounds, the rest still to be filled.
platform::AccessNode accessNode(const node* n, int parent, platform::AccessRole role);

// The value of a component-local slot of n's state, made by init on first use
// (and again when the slot holds another type).
template <class T, class F>
T& coreLocal(node* n, const ui::Key& key, F&& init) {
  state* st = n->st;
  if (!st->locals) st->locals = std::make_unique<std::unordered_map<ui::Key, std::any, keyHash>>();
  auto it = st->locals->find(key);
  if (it != st->locals->end()) {
    if (T* v = std::any_cast<T>(&it->second)) return *v;
    return it->second.emplace<T>(init());
  }
  return st->locals->emplace(key, std::any()).first->second.template emplace<T>(init());
}

template <class T>
  requires std::equality_comparable<T> && std::copy_constructible<T> && (!std::is_const_v<T>)
Element Element::FocusBind(T* field, const std::type_identity_t<T>& value) const {
  return focusBind(static_cast<const void*>(field), std::any(field), std::any(value), focusOpsOf<T>);
}

// The target of a press among registrations (focus chain, then the latest built
// overlay, then the window); found false when none registered it.
std::pair<uint64_t, bool> routeKey(const std::vector<shortcutReg>& regs, const std::vector<uint64_t>& chain,
                                   platform::Modifiers m, platform::Key key);
// Whether a press types text (a field's text arrives separately); the character a
// press adds to type-ahead text, 0 for none.
bool typesText(platform::Modifiers m, platform::Key key);
char typedRune(platform::Modifiers m, platform::Key key);
// Scrolls st by (dx, dy) within its content (dx mirrored right to left); true
// when an offset changed. The thumb-drag offset for a pointer delta over travel.
bool scrollBy(state* st, float dx, float dy);
double dragTo(double from, double delta, double travel, double startRange, double range);

template <class F>
node* node::Children(F&& fn) {
  return c->children(this, std::forward<F>(fn));
}

template <class F>
Element Element::Children(F&& fn) const {
  if constexpr (std::is_pointer_v<std::decay_t<F>> || requires { fn.operator bool(); })
    if (!fn) return *this;
  if (ui::node* n = node()) n->Children(std::forward<F>(fn));
  return *this;
}

}  // namespace ruvi::ui
