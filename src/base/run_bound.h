// State that belongs to one run, reached by the layer that keeps it.
//
// Each layer keeps what a run needs of it in one type (the port, the command
// numbering and time limits, the settings and flags, the bring-up state...).
// A run owns one of each; its threads bind them when they start, and every
// access from such a thread reaches that run's value, so several runs can
// live in one process without sharing anything mutable. Code that runs
// outside any run (a test of one layer, a front end that runs one box at a
// time) reaches the process's own value.
#pragma once

template <typename T>
class RunBound {
 public:
  // The value of the run the calling thread works for, else the process's.
  static T& Current() {
    T* bound = t_bound;
    return bound ? *bound : Default();
  }
  // What the calling thread is bound to (nullptr: nothing).
  static T* Bound() { return t_bound; }
  static void Bind(T* value) { t_bound = value; }
  static T& Default() {
    static T value;
    return value;
  }

 private:
  static thread_local T* t_bound;
};

template <typename T>
thread_local T* RunBound<T>::t_bound = nullptr;
