/*
 * Implements counter and histogram metrics. The counter is one atomic value whose text can be
 * scaled by a rational factor before its units are appended. The histogram keeps a fixed ring of
 * samples in a calloc'd block. It claims slots and updates its counts and running mean with
 * compare-and-swap loops, so record can run on several threads, and it draws a text chart with
 * geometrically spaced buckets.
 */
#include <ostra/metrics.h>
#include <ostra/text.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <locale>
#include <new>
#include <sstream>

namespace ostra {

namespace ostra_internal {

std::int64_t truncate_to_int64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double past the int64 range, so larger values and infinities saturate at
    // the limits. The plain cast is reached only for values that fit.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

long wrapping_multiply(long a, long b) {
    // Unsigned multiplication wraps modulo 2^N instead of overflowing a signed long; the product
    // is then converted back to long.
    return static_cast<long>(static_cast<unsigned long>(a) * static_cast<unsigned long>(b));
}

}  // namespace ostra_internal

Counter64Impl::Counter64Impl(const std::string& name, const Rational<int>& scale,
                             const std::string& units)
    : name_(name), units_(units), scale_(scale) {}

std::string Counter64Impl::to_string() const {
    long v = get();
    if (scale_.scales()) {
        // Example: value 1500 with scale 1/1000 and units ms gives 1.5, which is truncated to 1,
        // so the text is 1ms.
        double scaled =
            static_cast<double>(ostra_internal::wrapping_multiply(v, scale_.numerator)) /
            static_cast<double>(scale_.denominator);
        v = ostra_internal::truncate_to_int64(scaled);
    }
    return ostra::to_string<long>(v) + units_;
}

std::int64_t Counter64Impl::etag() const { return to_int(); }
std::string Counter64Impl::name() const { return name_; }
void Counter64Impl::clear() { set(0); }
std::int64_t Counter64Impl::to_int() const { return get(); }
long Counter64Impl::get() const { return value_.load(); }
void Counter64Impl::set(long value) { value_.store(value); }

long Counter64Impl::inc() {
    value_.fetch_add(1);
    return value_.load();
}

long Counter64Impl::dec() {
    value_.fetch_sub(1);
    return value_.load();
}

namespace {

long* allocate_samples(std::uint32_t capacity) {
    void* block = std::calloc(capacity, sizeof(long));
    // calloc zeroes every slot, so unused slots read as zero, and a failed allocation throws like
    // new.
    if (!block) throw std::bad_alloc();
    return static_cast<long*>(block);
}

// Slots are read while other threads record; relaxed atomics keep that free of data races.
long load_slot(const long* slot) { return __atomic_load_n(slot, __ATOMIC_RELAXED); }
void store_slot(long* slot, long value) { __atomic_store_n(slot, value, __ATOMIC_RELAXED); }

std::string fixed(double value, int digits) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(digits) << value;
    return out.str();
}

}  // namespace

HistogramImpl::HistogramImpl(const std::string& name, long min, long max, std::uint32_t capacity)
    : name_(name),
      min_(min),
      max_(max),
      capacity_(capacity == 0 ? 1 : capacity),
      samples_(allocate_samples(capacity_), &std::free) {}

std::string HistogramImpl::to_string() const {
    return fixed(average(), 1) + " (" + ostra::to_string<std::uint32_t>(total()) + " samples)";
}

std::int64_t HistogramImpl::etag() const { return to_int(); }
std::string HistogramImpl::name() const { return name_; }

void HistogramImpl::clear() {
    for (std::uint32_t i = 0; i < capacity_; ++i) store_slot(samples_.get() + i, 0);
    size_.store(0);
    next_.store(0);
    moving_average_.store(0.0);
    total_.store(0);
}

std::int64_t HistogramImpl::to_int() const { return ostra_internal::truncate_to_int64(average()); }

void HistogramImpl::record(long sample) {
    if (sample < 0) return;
    // Claim a slot: testing next against the capacity and advancing it is one CAS, so two
    // callers racing for the last free slot never get an index beyond the ring.
    std::uint32_t slot = 0;
    std::uint32_t next = next_.load();
    for (;;) {
        // Example with capacity 3: callers take slots 0, 1 and 2 as next reaches 3. The next
        // caller swaps 3 for 1, takes slot 0 and marks the ring full.
        if (next < capacity_) {
            if (next_.compare_exchange_weak(next, next + 1)) {
                slot = next;
                break;
            }
        } else if (next_.compare_exchange_weak(next, 1)) {
            slot = 0;
            size_.store(capacity_);
            break;
        }
    }
    store_slot(samples_.get() + slot, sample);

    // n becomes the sample count including this one, capped at capacity.
    std::uint32_t n = size_.load();
    while (n < capacity_) {
        if (size_.compare_exchange_weak(n, n + 1)) {
            ++n;
            break;
        }
    }

    double old_average = moving_average_.load();
    for (;;) {
        // A running mean over n samples. With capacity 4 and average 10, a sample of 30 on a full
        // ring gives (3*10+30)/4 = 15, so older values fade gradually instead of leaving a fixed
        // window.
        double updated = (static_cast<double>(n - 1) * old_average + static_cast<double>(sample)) /
                         static_cast<double>(n);
        if (moving_average_.compare_exchange_weak(old_average, updated)) break;
    }
    // total_ counts every recorded sample, including those overwritten later, and wraps at 2^32.
    total_.fetch_add(1);
}

double HistogramImpl::average() const {
    std::uint32_t n = size();
    if (n == 0) return 0.0;
    // Sums slots 0 to n-1, the slots record fills first, so the mean covers exactly the stored
    // samples.
    if (n > capacity_) n = capacity_;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<double>(load_slot(samples_.get() + i));
    return sum / static_cast<double>(n);
}

double HistogramImpl::moving_average() const { return moving_average_.load(); }
long HistogramImpl::declared_min() const { return min_; }
long HistogramImpl::declared_max() const { return max_; }
std::uint32_t HistogramImpl::total() const { return total_.load(); }
std::uint32_t HistogramImpl::size() const { return size_.load(); }
std::uint32_t HistogramImpl::capacity() const { return capacity_; }

std::vector<std::int64_t> histogram_boundaries(long declared_min, long declared_max) {
    std::vector<std::int64_t> b(51);
    b[0] = 0;
    b[1] = declared_min;
    // Boundaries are spaced evenly in log space: each step covers an equal share of what remains
    // between the previous boundary's log and log(declared_max). At j = 49 the divisor is 1, so
    // b49 lands on declared_max.
    const double limit = std::log(static_cast<double>(declared_max));
    for (int j = 2; j <= 49; ++j) {
        const std::int64_t p = b[j - 1];
        const double lp = std::log(static_cast<double>(p));
        const double c = std::exp(lp + (limit - lp) / (50 - j));
        const double rounded = c + 0.5;
        bool grows = false;
        // A NaN or out-of-range value falls back to one above the previous boundary. This happens,
        // for example, when declared_min is 0 and its log is minus infinity.
        if (!std::isnan(rounded) && rounded < 9223372036854775808.0) {
            const auto candidate = static_cast<std::int64_t>(rounded);
            if (candidate > p) {
                b[j] = candidate;
                grows = true;
            }
        }
        // A declared minimum near the top of the range has no room left to grow.
        if (!grows) b[j] = p < std::numeric_limits<std::int64_t>::max() ? p + 1 : p;
    }
    b[50] = std::numeric_limits<std::int64_t>::max();
    return b;
}

std::string HistogramImpl::to_graph() const {
    const std::uint32_t n = size();
    const std::uint32_t recorded = total();
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Histogram: " << name() << ", " << n << ' ' << (n == 1 ? "sample" : "samples");
    if (n < recorded) out << " (of " << recorded << " recorded)";
    out << ", average = " << fixed(average(), 2) << '\n';

    const auto bounds = histogram_boundaries(declared_min(), declared_max());
    struct Bucket {
        std::int64_t label;
        std::int32_t count;
    };
    std::vector<Bucket> buckets;
    buckets.reserve(51);
    // Bucket k counts samples from bounds[k-1] up to but excluding bounds[k], so each label is its
    // bucket's exclusive upper edge. With bounds 0, 10, 13, a sample of 10 lands under 13; bucket
    // 0 takes only negative values.
    for (int k = 0; k < 50; ++k) buckets.push_back({bounds[k], 0});
    // Samples at or above the last label get a bucket of their own, labelled by b50, so the
    // shares still add up to the whole ring.
    std::int32_t beyond = 0;
    const std::uint32_t used = n > capacity_ ? capacity_ : n;
    for (std::uint32_t i = 0; i < used; ++i) {
        const long sample = load_slot(samples_.get() + i);
        if (sample < bounds[0]) {
            ++buckets[0].count;
            continue;
        }
        int k = 1;
        while (k < 50 && bounds[k] <= sample) ++k;
        if (k < 50)
            ++buckets[k].count;
        else
            ++beyond;
    }
    if (beyond > 0) buckets.push_back({bounds[50], beyond});

    // Empty end buckets and runs of empty buckets collapse to one '...' line each, while a lone
    // empty bucket between filled ones prints a zero bar. With no samples, everything collapses to
    // one '...' line, so the division below never sees zero.
    if (buckets.front().count <= 0) buckets.front().count = -1;
    if (buckets.back().count <= 0) buckets.back().count = -1;
    for (std::size_t j = 1; j < buckets.size();) {
        if (buckets[j].count > 0 || buckets[j - 1].count > 0) {
            ++j;
        } else {
            buckets.erase(buckets.begin() + static_cast<std::ptrdiff_t>(j));
            buckets[j - 1].count = -1;
        }
    }

    const auto width = static_cast<int>(std::to_string(buckets.back().label).size());
    for (const auto& bucket : buckets) {
        out << std::left << std::setw(width) << bucket.label;
        if (bucket.count == -1) {
            out << "   ...\n";
            continue;
        }
        const float share = static_cast<float>(bucket.count) / static_cast<float>(n);
        // Bars scale to 72 dashes for the whole ring, so a bucket holding half the samples draws
        // 36 dashes, rounded to nearest.
        const auto dashes = static_cast<long>(static_cast<double>(share * 72.0f) + 0.5);
        std::string bar(static_cast<std::size_t>(dashes), '-');
        bar += '|';
        out << "  " << std::left << std::setw(73) << bar << "  (" << bucket.count << " = "
            << fixed(static_cast<double>(100.0f * share), 1) << "%)\n";
    }
    return out.str();
}

std::shared_ptr<Counter64> make_counter(const std::string& name, const Rational<int>& scale,
                                        const std::string& units) {
    return std::make_shared<Counter64Impl>(name, scale, units);
}

std::shared_ptr<Histogram> make_histogram(const std::string& name, long min, long max,
                                          std::uint32_t capacity) {
    return std::make_shared<HistogramImpl>(name, min, max, capacity);
}

}  // namespace ostra
