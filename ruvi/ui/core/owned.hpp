#pragma once
// Records of the feature folders that the core's records (the engine, the build
// context) hold. The core only names such a record and holds it as owned<T>; the
// feature that defines the record also defines how one is made and freed, as the
// overloads newRecord(T*) and deleteRecord(T*) declared beside the owner. So the
// core includes no feature header, and a change of a feature's record rebuilds
// only the code that uses it. Owners make their records once, with themselves,
// so frames allocate nothing for them. A record is a class of its own, not an
// alias of a standard container: the overloads are found through the record's
// type, which must not make the compiler complete a container of unknown values.
#include <memory>

namespace ruvi::ui {

struct recordDelete {
  template <class T>
  void operator()(T* p) const noexcept {
    deleteRecord(p);
  }
};
template <class T>
using owned = std::unique_ptr<T, recordDelete>;

// A new record of type T, made by its feature (the argument only selects it).
template <class T>
owned<T> makeRecord() {
  return owned<T>(newRecord(static_cast<T*>(nullptr)));
}

}  // namespace ruvi::ui
