#pragma once

// The stop rule over one vector of positions, written once for every
// vector width. V gives the width's operations: Vec, load (unaligned),
// lanes (an aligned Scanner constant), eq, any (or), both (and), zero and
// mask (one bit a lane).

#include "censor/scan/scan.h"

namespace censor {

template <class V>
inline auto stopMaskOf(const Scanner& s, const unsigned char* p) {
  const typename V::Vec x = V::load(p);
  const typename V::Vec y = V::load(p + 1);
  const typename V::Vec z = V::load(p + 2);
  const typename V::Vec first = V::lanes(s.firstLanes);
  const typename V::Vec ends = V::any(V::eq(x, V::lanes(s.newlineLanes)), V::eq(x, V::zero()));
  const typename V::Vec second = V::lanes(s.secondLanes);
  const typename V::Vec zFirst = V::eq(z, first);
  const typename V::Vec afterSecond =
      V::any(V::any(zFirst, V::eq(z, V::lanes(s.thirdLanes))), V::lanes(s.everySecond));
  const typename V::Vec afterDouble =
      V::any(V::any(zFirst, V::eq(z, second)), V::lanes(s.everyDouble));
  const typename V::Vec follower =
      V::any(V::any(V::both(V::eq(y, first), afterDouble), V::lanes(s.everyFirst)),
             V::both(V::eq(y, second), afterSecond));
  return V::mask(V::any(ends, V::both(V::eq(x, first), follower)));
}

}  // namespace censor
