// Classes made at run time: overriding and super sends, class methods, introspection,
// instance state, protocols, and the end of the process on an unknown selector.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "standin/objc/geometry_test.hpp"
#include "standin/objc/runtime.hpp"

namespace {


// Builds small class hierarchies at run time and checks what sending, introspection, registration,
// state slots and protocols give back. Shape and Square are each made once, in a function-local
// static, and shared by the tests; Square asks for Shape first because it is the superclass. Other
// tests register classes under names of their own, since a name can be taken only once in the
// process. A test usually registers a class, makes an instance with New, sends to it, and gives
// back its reference with objc_release. The destructors of the state records write to one shared
// log, from which the order of destruction is read.
Class Shape() {
  static Class cls = objc::ClassDef("Shape")
      .Method("area", +[](id, SEL) -> long { return 10; })
      .Method("bounds", +[](id, SEL) { return Rect{1, 2, 3, 4}; })
      .Method("perimeter", +[](id, SEL) -> long { return 1; })
      .ClassMethod("sides", +[](Class, SEL) -> long { return 4; })
      .Register();
  return cls;
}

// Square overrides area and bounds at run time through the C interface; its methods
// reach Shape's versions with each super entry point.
Class Square() {
  // The static runs this once. A second allocation under the same name would answer nil.
  static Class cls = [] {
    Class c = objc_allocateClassPair(Shape(), "Square", 0);
    class_addMethod(c, objc::Sel("area"), reinterpret_cast<IMP>(+[](id self, SEL sel) -> long {
      // The plain super send starts its search at the class given here, so it names Shape itself.
      objc_super sup{self, Shape()};
      long viaSuper = reinterpret_cast<long (*)(objc_super*, SEL)>(&objc_msgSendSuper)(&sup, sel);
      // The second form takes the class that holds the method and starts at its superclass, so
      // naming Square also reaches Shape. The class is looked up by name because a lambda without
      // captures cannot use c.
      objc_super sup2{self, objc_getClass("Square")};
      long viaSuper2 = reinterpret_cast<long (*)(objc_super*, SEL)>(&objc_msgSendSuper2)(&sup2, sel);
      // Keeps the two answers apart in one number: 10 from each gives 10 * 100 + 10 = 1010.
      return viaSuper * 100 + viaSuper2;
    }), "q@:");
    // Rect is four doubles, too large for the return registers on x86-64, so it comes back through
    // a hidden pointer and needs the stret entry points. Adding {1, 2, 3, 4} from both sends gives
    // {2, 4, 6, 8}.
    class_addMethod(c, objc::Sel("bounds"), reinterpret_cast<IMP>(+[](id self, SEL sel) {
      objc_super sup{self, Shape()};
      Rect a = reinterpret_cast<Rect (*)(objc_super*, SEL)>(&objc_msgSendSuper_stret)(&sup, sel);
      objc_super sup2{self, objc_getClass("Square")};
      Rect b = reinterpret_cast<Rect (*)(objc_super*, SEL)>(&objc_msgSendSuper2_stret)(&sup2, sel);
      return Rect{a.x + b.x, a.y + b.y, a.w + b.w, a.h + b.h};
    }), "");
    // Class methods live in the metaclass, which is the class of the class object.
    class_addMethod(object_getClass(reinterpret_cast<id>(c)), objc::Sel("sides"),
                    reinterpret_cast<IMP>(+[](Class self, SEL sel) -> long {
                      // The super send is given Square's metaclass and must reach Shape's sides,
                      // so the answer is 4 + 1 = 5.
                      return objc::SendSuper<long>(self, object_getClass(reinterpret_cast<id>(objc_getClass("Square"))), sel) + 1;
                    }), "");
    // Has to come before any send to the class: the methods above find Square by name, and a pair
    // that is not registered is not found.
    objc_registerClassPair(c);
    return c;
  }();
  return cls;
}

// The caller owns the one reference of the new object and must release it.
id New(Class cls) { return objc::Send(cls, "new"); }

TEST(Class, OverridesReachTheSuperclassThroughBothSuperSends) {
  id sq = New(Square());
  id sh = New(Shape());
  for (int pass = 0; pass < 2; ++pass) {  // a miss, then a hit
    EXPECT_EQ(objc::Send<long>(sq, "area"), 10 * 100 + 10);
    // Sending the same selector to both classes in one pass shows that each answers with its own
    // method, also once cached.
    EXPECT_EQ(objc::Send<long>(sh, "area"), 10);
    EXPECT_EQ(objc::Send<Rect>(sq, "bounds"), (Rect{2, 4, 6, 8}));
    EXPECT_EQ(objc::Send<long>(Square(), "sides"), 5);
    EXPECT_EQ(objc::Send<long>(Shape(), "sides"), 4);
  }
  objc_release(sq);
  objc_release(sh);
}

TEST(Class, Introspection) {
  id sq = New(Square());
  EXPECT_EQ(object_getClass(sq), Square());
  EXPECT_EQ(objc::Send<Class>(sq, "class"), Square());
  EXPECT_EQ(objc::Send<Class>(Square(), "class"), Square());
  EXPECT_EQ(objc::Send<Class>(sq, "superclass"), Shape());
  EXPECT_EQ(objc::Send<Class>(Square(), "superclass"), Shape());
  EXPECT_EQ(class_getSuperclass(Shape()), objc_getClass("NSObject"));
  EXPECT_STREQ(class_getName(Square()), "Square");
  // The class of a class object is its metaclass.
  EXPECT_TRUE(class_isMetaClass(object_getClass(reinterpret_cast<id>(Square()))));
  EXPECT_EQ(objc_lookUpClass("Square"), Square());

  struct Kind {
    Class cls;
    bool is;
  };
  // An instance is of its own class's kind and of each superclass's kind; Protocol is outside that
  // chain.
  for (Kind k : std::vector<Kind>{{Square(), true}, {Shape(), true}, {objc_getClass("NSObject"), true},
                                  {objc_getClass("Protocol"), false}}) {
    EXPECT_EQ(objc::Send<bool>(sq, "isKindOfClass:", k.cls), k.is) << class_getName(k.cls);
  }

  struct Responds {
    id receiver;
    const char* sel;
    bool answers;
  };
  // With the class object as receiver, the search runs through the metaclasses and ends in the
  // root class.
  id squareClass = objc::AsId(Square());
  for (Responds r : std::vector<Responds>{{sq, "area", true},
                                          {sq, "perimeter", true},  // inherited
                                          {sq, "retain", true},
                                          {sq, "sides", false},  // a class method
                                          {squareClass, "sides", true},
                                          {squareClass, "alloc", true},
                                          {squareClass, "hash", true},  // the root's instance methods
                                          {sq, "frobnicate:", false}}) {
    EXPECT_EQ(objc::Send<bool>(r.receiver, "respondsToSelector:", objc::Sel(r.sel)), r.answers) << r.sel;
    // Asks the runtime directly and must agree with the message. For squareClass, object_getClass
    // gives the metaclass, so class methods count.
    EXPECT_EQ(class_respondsToSelector(object_getClass(r.receiver), objc::Sel(r.sel)), r.answers) << r.sel;
  }
  EXPECT_TRUE(objc::Send<bool>(sq, "isEqual:", sq));
  // The root's hash is the object's address.
  EXPECT_EQ(objc::Send<unsigned long>(sq, "hash"), reinterpret_cast<unsigned long>(sq));
  objc_release(sq);
}

TEST(Class, RegistrationRules) {
  Class c = objc_allocateClassPair(Shape(), "Pending", 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(objc_getClass("Pending"), nullptr) << "not yet registered";
  // The name is reserved from allocation on, although lookup answers nil until registration.
  EXPECT_EQ(objc_allocateClassPair(Shape(), "Pending", 0), nullptr) << "the name is taken";
  EXPECT_EQ(objc_allocateClassPair(Shape(), "Shape", 0), nullptr);
  IMP one = reinterpret_cast<IMP>(+[](id, SEL) -> long { return 1; });
  EXPECT_TRUE(class_addMethod(c, objc::Sel("value"), one, ""));
  EXPECT_FALSE(class_addMethod(c, objc::Sel("value"), one, "")) << "add does not replace";
  objc_registerClassPair(c);
  EXPECT_EQ(objc_getClass("Pending"), c);
  EXPECT_EQ(objc_getClass("NoSuchClass"), nullptr);
}

TEST(Class, MethodAddedLaterReplacesCachedInheritedOne) {
  Class c = objc::ClassDef("Late", Shape()).Register();
  id o = New(c);
  // This send has to come first: it fills Late's cache with the inherited method, which the
  // addition below must then displace.
  EXPECT_EQ(objc::Send<long>(o, "perimeter"), 1);  // Shape's, now cached for Late
  ASSERT_TRUE(class_addMethod(c, objc::Sel("perimeter"), reinterpret_cast<IMP>(+[](id, SEL) -> long { return 2; }), ""));
  EXPECT_EQ(objc::Send<long>(o, "perimeter"), 2);
  objc_release(o);
}

// State slots: built by alloc, inherited, destroyed by dealloc (subclass first).
std::vector<std::string> destroyed;
struct Named {
  std::string name = "unnamed";
  // Logs the name held at the end, so a changed value shows which instance was destroyed.
  ~Named() { destroyed.push_back("named:" + name); }
};
struct Sized {
  double size = 1.5;
  ~Sized() { destroyed.push_back("sized"); }
};
// A slot is handed to State when the class is defined and later called with an instance to reach
// that instance's record.
objc::Slot<Named> named;
objc::Slot<Sized> sized;

TEST(Class, StateSlotsLiveAsLongAsTheInstance) {
  Class base = objc::ClassDef("Labelled").State(named).Register();
  Class sub = objc::ClassDef("SizedLabel", base).State(sized).Register();
  // A subclass made through the C interface inherits both slots.
  Class dyn = objc_allocateClassPair(sub, "DynLabel", 0);
  objc_registerClassPair(dyn);

  // Taken before the object is made, so the checks below do not depend on what other tests left
  // alive.
  std::int64_t live = objc::LiveObjects();
  id o = New(dyn);
  EXPECT_EQ(named(o).name, "unnamed");
  EXPECT_EQ(sized(o).size, 1.5);
  named(o).name = "kept";
  EXPECT_EQ(objc::Send(o, "retain"), o);
  EXPECT_EQ(objc::Send<unsigned long>(o, "retainCount"), 2u);
  // Takes the count from 2 to 1, so no destructor may run yet.
  objc_release(o);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(objc::LiveObjects(), live + 1);
  objc_release(o);
  // The subclass's record goes first, then the base's, which still holds the changed name.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"sized", "named:kept"}));
  EXPECT_EQ(objc::LiveObjects(), live);
}

TEST(Class, ExtraBytesFollowTheInstance) {
  Class c = objc::ClassDef("WithExtra").State(named).Register();
  id o = class_createInstance(c, 64);
  auto* extra = static_cast<unsigned char*>(object_getIndexedIvars(o));
  ASSERT_NE(extra, nullptr);
  // The extra bytes start at or after the end of the instance, as padding may lie between.
  EXPECT_GE(extra, reinterpret_cast<unsigned char*>(o) + class_getInstanceSize(c));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(extra[i], 0);
  extra[63] = 1;  // writable to the end
  named(o).name = "extra";
  // Drops entries that earlier tests may have logged, so only this object's end is compared.
  destroyed.clear();
  objc_release(o);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"named:extra"}));
}

TEST(Class, AClassKeepsTheExtraBytesItWasMadeWith) {
  Class c = objc_allocateClassPair(objc_getClass("NSObject"), "ClassWithExtra", 48);
  ASSERT_NE(c, nullptr);
  objc_registerClassPair(c);
  // Applied to a class object, this gives the bytes that follow the class record.
  auto* extra = static_cast<unsigned char*>(object_getIndexedIvars(reinterpret_cast<id>(c)));
  ASSERT_NE(extra, nullptr);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(extra[i], 0);
  // Filling all 48 bytes before making an instance would upset the send below if the runtime kept
  // anything of its own there.
  std::memset(extra, 0xAB, 48);  // the whole of it is the class's own
  id o = objc::Send<id>(reinterpret_cast<id>(c), "new");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(object_getClass(o), c);
  objc_release(o);
  EXPECT_EQ(extra[47], 0xAB);
}

TEST(Class, ProtocolsAreNames) {
  EXPECT_NE(objc_getProtocol("NSObject"), nullptr);
  EXPECT_EQ(objc_getProtocol("NSApplicationDelegateUnknown"), nullptr);
  Protocol* p = objc::DeclareProtocol("ShapeDelegate");
  EXPECT_EQ(objc_getProtocol("ShapeDelegate"), p);
  // Declaring the same name again gives the same protocol, so protocols can be compared by
  // pointer.
  EXPECT_EQ(objc::DeclareProtocol("ShapeDelegate"), p);
  Class c = objc_allocateClassPair(Shape(), "Delegating", 0);
  EXPECT_TRUE(class_addProtocol(c, p));
  // Adding a protocol twice, or adding nil, changes nothing and answers false.
  EXPECT_FALSE(class_addProtocol(c, p));
  EXPECT_FALSE(class_addProtocol(c, nullptr));
  objc_registerClassPair(c);
  Class sub = objc::ClassDef("SubDelegating", c).Register();
  // SubDelegating adds no protocol itself; it conforms through its superclass.
  EXPECT_TRUE(class_conformsToProtocol(sub, p));
  EXPECT_FALSE(class_conformsToProtocol(Shape(), p));
  EXPECT_TRUE(class_conformsToProtocol(Shape(), objc_getProtocol("NSObject")));
}

TEST(ClassDeathTest, UnknownSelectorNamesClassAndSelector) {
  // This style starts the test program anew for the child instead of only forking, which matters
  // when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    // Run inside EXPECT_DEATH, so only the child process ends.
    std::function<void()> send;
    // A regular expression matched against the child's error output, hence the escaped brackets
    // and plus sign.
    const char* message;
  };
  const std::vector<Case> cases = {
      {"instance", [] { objc::Send<void>(New(Shape()), "frobnicate:", 1L); }, "-\\[Shape frobnicate:\\]"},
      {"class", [] { objc::Send<void>(Square(), "frobnicate"); }, "\\+\\[Square frobnicate\\]"},
      {"stret", [] { objc::Send<Rect>(New(Square()), "frame"); }, "-\\[Square frame\\]"},
      {"super", [] {
         // With Shape given as the current class, the search starts at NSObject, so the message
         // names NSObject although the receiver is a Square.
         objc_super sup{New(Square()), Shape()};
         reinterpret_cast<void (*)(objc_super*, SEL)>(&objc_msgSendSuper2)(&sup, objc::Sel("frobnicate"));
       }, "-\\[NSObject frobnicate\\]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(c.send(), c.message);
  }
}

}  // namespace
