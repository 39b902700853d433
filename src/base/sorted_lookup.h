// Lookups in ordered maps whose keys are asked for mostly in ascending
// order, one after another (the fields of one element of a collection, then
// those of the next): the entry found last and the one after it are tried
// before a search. Long flat keys with a shared prefix make each search
// costly.
//
// The cursor is the caller's; it must be the map's end() or an iterator
// into it that is still valid. Not thread-safe beyond what the map is.
#ifndef ZV_BASE_SORTED_LOOKUP_H_
#define ZV_BASE_SORTED_LOOKUP_H_

#include <iterator>

namespace zv {

// The value under `key` in `map`, or null. `*last` moves to the entry found
// and stays where it was when nothing is.
template <typename Map, typename Key>
const typename Map::mapped_type* FindNear(const Map& map, typename Map::const_iterator* last,
                                          const Key& key) {
  if (*last != map.end()) {
    if ((*last)->first == key) return &(*last)->second;
    auto next = std::next(*last);
    if (next != map.end() && next->first == key) {
      *last = next;
      return &next->second;
    }
  }
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  *last = it;
  return &it->second;
}

}  // namespace zv

#endif  // ZV_BASE_SORTED_LOOKUP_H_
