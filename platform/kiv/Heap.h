// Sifting in a binary min-heap kept in a vector. `placed(element, index)` is told each
// element's new place as it moves, for heaps whose elements keep their own.
#pragma once
#include <cstddef>
#include <vector>

namespace Kiv {

struct HeapPlaceIgnored {
   template <class T> void operator()(const T&, size_t) const {}
};

template <class T, class Less, class Placed = HeapPlaceIgnored>
void heapSiftUp(std::vector<T>& heap, size_t index, Less less, Placed placed = {}) {
   T moving = heap[index];
   while (index > 0) {
      const size_t parent = (index - 1) / 2;
      if (!less(moving, heap[parent])) break;
      heap[index] = heap[parent];
      placed(heap[index], index);
      index = parent;
   }
   heap[index] = moving;
   placed(moving, index);
}

template <class T, class Less, class Placed = HeapPlaceIgnored>
void heapSiftDown(std::vector<T>& heap, size_t index, Less less, Placed placed = {}) {
   T moving = heap[index];
   const size_t size = heap.size();
   for (;;) {
      size_t child = 2 * index + 1;
      if (child >= size) break;
      if (child + 1 < size && less(heap[child + 1], heap[child])) ++child;
      if (!less(heap[child], moving)) break;
      heap[index] = heap[child];
      placed(heap[index], index);
      index = child;
   }
   heap[index] = moving;
   placed(moving, index);
}

} // namespace Kiv
