/* C interface of the Objective-C runtime stand-in (libobjc.A.so), written from what
 * the program's binding and the other stand-ins call. Every other stand-in links this
 * library by its soname, so a process holds one runtime.
 *
 * Objects are one machine word that points at a record whose first word is its class
 * (isa). Classes are objects too: their class is the metaclass, which holds the class
 * methods. A selector is the address of its interned name. */
#ifndef ZR_STANDIN_OBJC_H
#define ZR_STANDIN_OBJC_H

#include <stddef.h>
#include <stdint.h>

#define ZR_OBJC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef const struct objc_selector* SEL;
typedef struct objc_object Protocol;
typedef void (*IMP)(void);
typedef signed char BOOL;

/* The record of a super send: the receiver and the class that starts the lookup
 * (objc_msgSendSuper), or the class whose superclass starts it (objc_msgSendSuper2). */
struct objc_super {
  id receiver;
  Class super_class;
};

/* Message sends: call through a function pointer of the method's exact C type, with
 * the receiver and the selector first. Results larger than 16 bytes (a CGRect) go
 * through the _stret forms, whose hidden result pointer comes first. A nil receiver
 * answers zero (the _stret forms leave the result memory alone); a selector that the
 * class does not answer ends the process with a message naming class and selector. */
ZR_OBJC_EXPORT void objc_msgSend(void);
ZR_OBJC_EXPORT void objc_msgSend_stret(void);
ZR_OBJC_EXPORT void objc_msgSendSuper(void);
ZR_OBJC_EXPORT void objc_msgSendSuper_stret(void);
ZR_OBJC_EXPORT void objc_msgSendSuper2(void);
ZR_OBJC_EXPORT void objc_msgSendSuper2_stret(void);

ZR_OBJC_EXPORT SEL sel_registerName(const char* name);
ZR_OBJC_EXPORT const char* sel_getName(SEL sel);

ZR_OBJC_EXPORT Class objc_getClass(const char* name);
ZR_OBJC_EXPORT Class objc_lookUpClass(const char* name);
ZR_OBJC_EXPORT Class object_getClass(id obj);
ZR_OBJC_EXPORT Class class_getSuperclass(Class cls);
ZR_OBJC_EXPORT const char* class_getName(Class cls);
ZR_OBJC_EXPORT BOOL class_isMetaClass(Class cls);
ZR_OBJC_EXPORT BOOL class_respondsToSelector(Class cls, SEL sel);
ZR_OBJC_EXPORT size_t class_getInstanceSize(Class cls);
/* A zeroed instance with a reference count of one; extraBytes more bytes follow the
 * instance variables, reached with object_getIndexedIvars. */
ZR_OBJC_EXPORT id class_createInstance(Class cls, size_t extraBytes);
ZR_OBJC_EXPORT void* object_getIndexedIvars(id obj);
/* Frees an instance without sending it anything (NSObject's dealloc ends here). */
ZR_OBJC_EXPORT id object_dispose(id obj);

/* Classes made at run time: allocate, add methods (to the metaclass for class
 * methods), register. A name already taken gives nil. class_addMethod answers NO when
 * the class itself already has the selector. */
ZR_OBJC_EXPORT Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
ZR_OBJC_EXPORT void objc_registerClassPair(Class cls);
ZR_OBJC_EXPORT BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);

/* Protocols are names: objc_getProtocol finds those the stand-ins declared. */
ZR_OBJC_EXPORT Protocol* objc_getProtocol(const char* name);
ZR_OBJC_EXPORT BOOL class_addProtocol(Class cls, Protocol* protocol);
ZR_OBJC_EXPORT BOOL class_conformsToProtocol(Class cls, Protocol* protocol);

/* Reference counts: these send retain, release and autorelease, so blocks and class
 * objects answer in their own way. */
ZR_OBJC_EXPORT id objc_retain(id obj);
ZR_OBJC_EXPORT void objc_release(id obj);
ZR_OBJC_EXPORT id objc_autorelease(id obj);
/* Per-thread pools: a pop releases every object autoreleased after its push (inner
 * pools included), newest first. A thread's pools drain when it ends. */
ZR_OBJC_EXPORT void* objc_autoreleasePoolPush(void);
ZR_OBJC_EXPORT void objc_autoreleasePoolPop(void* token);

/* Blocks. A literal starts with isa, flags, reserved, invoke and descriptor; the
 * descriptor with reserved, size and, under BLOCK_HAS_COPY_DISPOSE, the copy and
 * dispose helpers. _Block_copy of a stack block makes a heap copy (through the copy
 * helper), of a heap block counts it up, of a global block answers the block itself;
 * _Block_release runs the dispose helper and frees a heap block at zero. */
enum {
  BLOCK_DEALLOCATING = 0x0001,
  BLOCK_REFCOUNT_MASK = 0xfffe,
  BLOCK_NEEDS_FREE = 1 << 24,
  BLOCK_HAS_COPY_DISPOSE = 1 << 25,
  BLOCK_IS_GLOBAL = 1 << 28,
  BLOCK_HAS_SIGNATURE = 1 << 30,
};
ZR_OBJC_EXPORT void* _Block_copy(const void* block);
ZR_OBJC_EXPORT void _Block_release(const void* block);
/* The classes of block literals (a literal's isa is the address of one of them) are the
 * data symbols _NSConcreteStackBlock, _NSConcreteGlobalBlock and _NSConcreteMallocBlock.
 * They are not declared here: a program that links this library and named them would
 * get its own copies of the class records (copy relocations), which dlsym of the
 * runtime does not see. Take their addresses with objc::StackBlockClass() and friends
 * (runtime.hpp), or with dlsym as the program's binding does. */

/* Non-zero on the process's initial thread. */
ZR_OBJC_EXPORT int pthread_main_np(void);

#ifdef __cplusplus
}
#endif

#endif
