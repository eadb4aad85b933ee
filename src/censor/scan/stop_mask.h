#pragma once

// The stop rule over one vector of positions, written once for every
// vector width. V gives the width's operations: Vec, load (unaligned),
// lanes (an aligned Scanner constant), eq, any (or), both (and), zero and
// mask (one bit a lane).

#include "censor/scan/scan.h"

namespace censor {

// The stops of one vector of positions in two parts: the newlines, and
// every other stop.
template <class V>
struct StopParts {
  typename V::Vec newlines;
  typename V::Vec others;
};

// With kEveryRule, the scanner is known to apply the pair, triple and
// double tests alike (its every* lanes are zero), and they are not read.
template <class V, bool kEveryRule = false>
inline StopParts<V> stopPartsOf(const Scanner& s, const unsigned char* p) {
  const typename V::Vec x = V::load(p);
  const typename V::Vec y = V::load(p + 1);
  const typename V::Vec z = V::load(p + 2);
  const typename V::Vec first = V::lanes(s.firstLanes);
  const typename V::Vec second = V::lanes(s.secondLanes);
  const typename V::Vec zFirst = V::eq(z, first);
  typename V::Vec afterSecond = V::any(zFirst, V::eq(z, V::lanes(s.thirdLanes)));
  typename V::Vec afterDouble = V::any(zFirst, V::eq(z, second));
  typename V::Vec afterFirst = V::both(V::eq(y, first), afterDouble);
  if constexpr (!kEveryRule) {
    afterSecond = V::any(afterSecond, V::lanes(s.everySecond));
    afterDouble = V::any(afterDouble, V::lanes(s.everyDouble));
    afterFirst = V::any(V::both(V::eq(y, first), afterDouble), V::lanes(s.everyFirst));
  }
  const typename V::Vec follower = V::any(afterFirst, V::both(V::eq(y, second), afterSecond));
  return {V::eq(x, V::lanes(s.newlineLanes)),
          V::any(V::eq(x, V::zero()), V::both(V::eq(x, first), follower))};
}

// stopLines64 over the vectors of a block.
template <class V, bool kEveryRule = false>
inline StopLines stopLinesOf(const Scanner& s, const unsigned char* p) {
  StopLines found;
  for (std::size_t part = 0; part < 64; part += sizeof(typename V::Vec)) {
    const StopParts<V> parts = stopPartsOf<V, kEveryRule>(s, p + part);
    found.stops |= std::uint64_t{V::mask(parts.others)} << part;
    found.lines |= std::uint64_t{V::mask(parts.newlines)} << part;
  }
  found.stops &= ~found.lines;  // the empty pattern's first byte is a newline
  found.lineCount = static_cast<std::size_t>(__builtin_popcountll(found.lines));
  return found;
}

// The stops of one vector of positions, as one vector.
template <class V, bool kEveryRule = false>
inline typename V::Vec stopsOf(const Scanner& s, const unsigned char* p) {
  const StopParts<V> parts = stopPartsOf<V, kEveryRule>(s, p);
  return V::any(parts.newlines, parts.others);
}

template <class V, bool kEveryRule = false>
inline auto stopMaskOf(const Scanner& s, const unsigned char* p) {
  return V::mask(stopsOf<V, kEveryRule>(s, p));
}

}  // namespace censor
