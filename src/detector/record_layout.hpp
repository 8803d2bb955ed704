// Fixed-key JSON records built fast: the signal record and its parts are
// made by the thousand, and growing a sorted object key by key reallocates
// its member list each time.
#pragma once

#include <initializer_list>
#include <string_view>

#include "base/json/json.hpp"

namespace tidewire {

/// A sorted object with a fixed set of keys, all null, laid out once (keep
/// layouts in function-level statics, so commands that never build these
/// records pay nothing). Records copy it, which allocates the member list
/// once, fill the values in place and erase the keys they lack.
class RecordLayout {
 public:
  RecordLayout(std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) proto_[key];
  }
  Value make() const { return proto_; }

 private:
  Value proto_ = Value::emptyObject();
};

/// Sets the fields of an object in ascending key order: each key is looked
/// for from the previous one on, so filling a record is one pass. A key out
/// of order still works, through a plain lookup.
/// REQUIRES: `record` is an object and outlives the writer.
class RecordWriter {
 public:
  explicit RecordWriter(Value& record) : object_(record.object()), next_(object_.begin()) {}

  Value& operator[](std::string_view key) {
    for (auto it = next_; it != object_.end(); ++it) {
      if (it->first == key) {
        next_ = it + 1;
        return it->second;
      }
    }
    Value& value = object_[key];  // may insert: start over next time
    next_ = object_.begin();
    return value;
  }

 private:
  Object& object_;
  Object::iterator next_;
};

}  // namespace tidewire
