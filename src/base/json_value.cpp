#include <utility>

#include "base/json.h"

namespace kestrune::json {

bool Value::hasChildren() const {
  if (const Array* a = asArray()) return !a->empty();
  if (const Object* o = asObject()) return !o->empty();
  return false;
}

void Value::detachChildren(std::vector<Value>& pending) {
  if (Array* a = asArray()) {
    for (Value& child : *a)
      if (child.hasChildren()) pending.push_back(std::move(child));
    a->clear();
  } else if (Object* o = asObject()) {
    for (auto& member : *o)
      if (member.second.hasChildren()) pending.push_back(std::move(member.second));
    o->clear();
  }
}

Value::~Value() {
  // The implicit destructor would recurse once per nesting level; instead the
  // subtree is taken apart level by level through a list on the heap.
  if (!hasChildren()) return;
  std::vector<Value> pending;
  detachChildren(pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    next.detachChildren(pending);
  }
}

Value::Value(Value&& other) noexcept : data_(std::move(other.data_)) {
  // A moved-from value is null, never a container in an unknown state.
  other.data_ = nullptr;
}

Value& Value::operator=(Value&& other) noexcept {
  // The old content goes through ~Value, never through the variant's own
  // (recursive) destruction.
  Value taken(std::move(other));
  std::swap(data_, taken.data_);
  return *this;
}

Value::Value(const Value& other) : data_(nullptr) {
  // Copies node by node with a work list; each destination is created empty
  // and sized before its children are queued, so the queued pointers stay valid.
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    if (const Array* a = from->asArray()) {
      Array& copy = to->data_.emplace<Array>(a->size());
      for (std::size_t i = 0; i < a->size(); ++i) work.emplace_back(&(*a)[i], &copy[i]);
    } else if (const Object* o = from->asObject()) {
      Object& copy = to->data_.emplace<Object>();
      for (const auto& [key, child] : *o) {
        auto it = copy.emplace_hint(copy.end(), key, Value());
        work.emplace_back(&child, &it->second);
      }
    } else {
      to->data_ = from->data_;  // a scalar or string: no children to recurse into
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    std::swap(data_, copy.data_);
  }
  return *this;
}

}  // namespace kestrune::json
