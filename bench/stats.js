// Order statistics for the benchmarks' figures.

// The q-quantile (0..1) of xs, linearly interpolated between order statistics.
export function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
}

export const median = (xs) => quantile(xs, 0.5);

// "median (IQR q1-q3)" with the given digits.
export function spread(xs, digits = 2) {
  const f = (x) => x.toFixed(digits);
  return `${f(median(xs))} (IQR ${f(quantile(xs, 0.25))}-${f(quantile(xs, 0.75))})`;
}
