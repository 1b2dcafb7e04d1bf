// Tables of the ankle estimator network: one row per hidden unit k, laid out as the network's
// table (fv[k], b_a[k], b_a[25 + k], c_a[2k], c_a[2k + 1]) and split into the three arrays
// the network reads. Each value is the shortest decimal that reads back as the same float.
#pragma once

namespace daltrans {

constexpr int kHiddenUnits = 25;

struct EstimatorRow {
  float fv, b_a1, b_a2, c_a1, c_a2;
};

// clang-format off
constexpr EstimatorRow kEstimatorTable[kHiddenUnits] = {
    //  fv[k]        b_a[k]        b_a[25+k]     c_a[2k]        c_a[2k+1]
    {-7.7965016f,   5.011809f,    3.0068655f,   -0.37387285f,   0.5745388f},     // 0
    { 6.871416f,   -4.7733846f,   4.7997537f,    0.24040522f,   0.15327899f},    // 1
    { 7.8703494f,  -0.50447565f,  7.4130754f,    1.4712199f,    0.17598584f},    // 2
    {-4.3169036f,   4.8125906f,  -3.2968516f,   -0.23481987f,  -0.1100833f},     // 3
    {-3.189955f,    3.6709576f,   0.01377228f,  -0.42680436f,  -0.23621005f},    // 4
    {-3.064591f,    3.400158f,    0.67185205f,   0.5513809f,    0.35466135f},    // 5
    {-1.4638563f,   1.5606282f,  -2.1371806f,    1.4466207f,    0.29361778f},    // 6
    {-2.7096078f,   4.3718777f,   1.5768194f,    0.038460415f,  0.02808319f},    // 7
    {-1.3310573f,   2.0722961f,  -1.353462f,    -0.5769889f,   -0.2578721f},     // 8
    {-0.5485915f,   2.3521814f,  -2.9485414f,    0.17375019f,   0.004979722f},   // 9
    { 1.2769326f,  -3.1466284f,  -1.032791f,    -0.08256536f,  -0.051914558f},   // 10
    { 0.5474747f,   0.5771168f,  -1.6450878f,    0.71801096f,  -0.018453354f},   // 11
    { 0.25151676f, -1.8531641f,  -0.7026554f,   -0.23818807f,  -0.124720804f},   // 12
    {-1.1388717f,  -3.5011773f,   2.5591402f,    0.74260485f,  -0.027985152f},   // 13
    {-1.3501985f,  -2.914999f,    1.981131f,    -3.0365448f,    0.11025988f},    // 14
    { 0.5504506f,  -0.08387314f,  3.2445369f,   -0.021073002f, -0.0010041241f},  // 15
    {-1.9564458f,  -3.7449777f,   2.658306f,     1.6731585f,   -0.04536049f},    // 16
    {-0.6182891f,  -1.4100817f,  -0.75483906f,  -0.25124073f,  -0.057417117f},   // 17
    {-3.0266373f,  -4.4654036f,   2.0054426f,   -0.5665932f,    0.052281246f},   // 18
    { 0.6400912f,   0.26305336f,  0.32779855f,  -0.9602587f,    2.6310883f},     // 19
    { 3.3318107f,   2.3600495f,  -5.2705965f,    0.022624549f,  0.011926747f},   // 20
    { 6.8188224f,   2.5987191f,   3.3382604f,    0.47058696f,   2.5395696f},     // 21
    { 5.140402f,    1.4556267f,  -5.522583f,    -0.0316371f,    0.059221167f},   // 22
    {-6.995443f,   -1.2375516f,  -4.6772566f,    7.8766365f,    1.8574127f},     // 23
    { 7.0726423f,   3.5861616f,   2.5815866f,    3.5166097f,   -1.4389784f},     // 24
};
// clang-format on

// The three arrays the network reads, built from the table at compile time.
struct EstimatorArrays {
  float fv[kHiddenUnits];
  float b_a[2 * kHiddenUnits];  // input 1 weights, then input 2 weights
  float c_a[2 * kHiddenUnits];  // interleaved by hidden unit: output 1, output 2
};

constexpr EstimatorArrays makeEstimatorArrays() {
  EstimatorArrays a{};
  for (int k = 0; k < kHiddenUnits; ++k) {
    a.fv[k] = kEstimatorTable[k].fv;
    a.b_a[k] = kEstimatorTable[k].b_a1;
    a.b_a[kHiddenUnits + k] = kEstimatorTable[k].b_a2;
    a.c_a[2 * k] = kEstimatorTable[k].c_a1;
    a.c_a[2 * k + 1] = kEstimatorTable[k].c_a2;
  }
  return a;
}

constexpr EstimatorArrays kEstimator = makeEstimatorArrays();

// Min-max scalings of the network's inputs and outputs.
constexpr float kIn1Offset = 1.0054166f;
constexpr float kIn1Gain = 0.79579914f;
constexpr float kIn2Offset = 1.0069928f;
constexpr float kIn2Gain = 0.80565804f;
constexpr float kOut1Bias = 1.833023f;
constexpr float kOut2Bias = 0.076330096f;  // subtracted
constexpr float kOut1Divisor = 2.864789f;
constexpr float kOut1Offset = 0.34906584f;  // subtracted
constexpr float kOut2Divisor = 1.1459156f;
constexpr float kOut2Offset = 1.3089969f;  // subtracted

}  // namespace daltrans
