// Coders kept for the next job: the workers of a run take one when a job starts and give it
// back when it ends, so that each is made once per worker, not once per file or entry (a
// Packer or an Unpacker is a few hundred KiB, some of it zeroed).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

template <typename T>
struct Spares {
  std::mutex lock;
  std::vector<std::unique_ptr<T>> kept;
};

// A kept one, or a new one from make() when none is left.
template <typename T, typename Make>
std::unique_ptr<T> take_spare(Spares<T>& s, Make make) {
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.kept.empty()) {
      std::unique_ptr<T> p = std::move(s.kept.back());
      s.kept.pop_back();
      return p;
    }
  }
  return make();
}

template <typename T>
void give_spare(Spares<T>& s, std::unique_ptr<T> p) {
  std::lock_guard<std::mutex> hold(s.lock);
  s.kept.push_back(std::move(p));
}
