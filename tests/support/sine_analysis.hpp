#pragma once
// Measures a recorded tone: its frequency (the one whose best-fitting sine carries the most
// power) and its signal-to-noise ratio against that ideal sine (least squares fit of a sine,
// a cosine and an offset; everything the fit leaves is noise).
#include <cmath>
#include <vector>

namespace velko3::test {

struct SineFit {
    double frequency = 0;  // Hz
    double amplitude = 0;
    double snr_db = 0;
};

inline SineFit fit_sine_at(const std::vector<double>& x, double rate, double frequency) {
    const double w = 2 * std::acos(-1.0) * frequency / rate;
    // Normal equations of x ~ a sin + b cos + c.
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, n = double(x.size()), xs = 0, xc = 0, x1 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s, cc += c * c, sc += s * c, s1 += s, c1 += c;
        xs += x[i] * s, xc += x[i] * c, x1 += x[i];
    }
    // Solve the 3 x 3 system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {xs, xc, x1};
    const auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det3(m);
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == k ? r[i] : m[i][j];
        coef[k] = det3(t) / d;
    }
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double fit = coef[0] * std::sin(w * double(i)) + coef[1] * std::cos(w * double(i));
        const double residual = x[i] - fit - coef[2];
        signal += fit * fit;
        noise += residual * residual;
    }
    SineFit out;
    out.frequency = frequency;
    out.amplitude = std::hypot(coef[0], coef[1]);
    out.snr_db = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    return out;
}

// Searches low..high Hz: a coarse scan, then golden-section refinement of the fitted power.
inline SineFit measure_sine(const std::vector<double>& x, double rate, double low, double high) {
    const auto power = [&](double f) { return fit_sine_at(x, rate, f).amplitude; };
    const int steps = 80;
    double best = low;
    double best_power = -1;
    for (int k = 0; k <= steps; ++k) {
        const double f = low + (high - low) * k / steps;
        const double p = power(f);
        if (p > best_power) best_power = p, best = f;
    }
    const double step = (high - low) / steps;
    double a = best - step, b = best + step;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int it = 0; it < 60; ++it) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (power(c) > power(d)) b = d;
        else a = c;
    }
    return fit_sine_at(x, rate, (a + b) / 2);
}

}  // namespace velko3::test
