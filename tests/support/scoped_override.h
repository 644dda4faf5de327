#pragma once
// Gives a variable another value for as long as the override lives, and its own back after,
// also when the test fails on the way: for the device link's budgets, which tests shorten.
#include <utility>

template <class T>
class ScopedOverride {
 public:
  ScopedOverride(T& target, T value) : target_(target), saved_(std::exchange(target, std::move(value))) {}
  ~ScopedOverride() { target_ = std::move(saved_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& target_;
  T saved_;
};
