#pragma once
// Colour arithmetic in float64: the sRGB transfer function, linear sRGB, Oklab,
// Oklch and linear Display P3, and CSS Color 4 gamut mapping by chroma reduction.
#include <array>

namespace ruvi::gamut {

using Vec3 = std::array<double, 3>;

// Target gamuts of Map.
inline constexpr int SRGB = 0;
inline constexpr int DisplayP3 = 1;

// The Oklab matrices, row by row (also used by the float32 conversion of the scene
// model, which rounds them to float).
inline constexpr double kLinearToLMS[9] = {
    0.4122214708, 0.5363325363, 0.0514459929,  //
    0.2119034982, 0.6806995451, 0.1073969566,  //
    0.0883024619, 0.2817188376, 0.6299787005};
inline constexpr double kLMSToOklab[9] = {
    0.2104542553, 0.7936177850,  -0.0040720468,  //
    1.9779984951, -2.4285922050, 0.4505937099,   //
    0.0259040371, 0.7827717662,  -0.8086757660};

inline constexpr double kOklabToLMS[9] = {
    1, 0.3963377774,  0.2158037573,   //
    1, -0.1055613458, -0.0638541728,  //
    1, -0.0894841775, -1.2914855480};
inline constexpr double kLMSToLinear[9] = {
    4.0767416621,  -3.3077115913, 0.2309699292,   //
    -1.2684380046, 2.6097574011,  -0.3413193965,  //
    -0.0041960863, -0.7034186147, 1.7076147010};

double Decode(double v);  // sRGB-encoded -> linear, mirrored for negatives
double Encode(double v);  // linear -> sRGB-encoded, mirrored for negatives
Vec3 Oklab(double r, double g, double b);  // linear sRGB -> (L, a, b)
Vec3 LinearSRGB(double L, double a, double b);
Vec3 Oklch(double L, double a, double b);  // -> (L, C, h degrees in [0, 360))
Vec3 FromOklch(double L, double C, double h);
Vec3 LinearSRGBToP3(double r, double g, double b);
Vec3 LinearP3ToSRGB(double r, double g, double b);
// Maps an Oklch colour into the target gamut (SRGB or DisplayP3); the result is
// linear in that gamut's primaries, each component in 0 to 1.
Vec3 Map(int gamut, double L, double C, double h);

namespace detail {
Vec3 toSpace(int gamut, double L, double a, double b);
Vec3 fromSpace(int gamut, const Vec3& v);
Vec3 clip(const Vec3& v);
bool within(const Vec3& v);
}  // namespace detail

}  // namespace ruvi::gamut
