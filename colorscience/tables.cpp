/*
 * Holds the constant colour data and derives the rest from it, all inside one object that is built
 * on the first call to tables() and only read after that. Literal rows are copied into containers,
 * the RGB-to-XYZ matrices are computed from the primaries, and the inverse matrices from those, so
 * the build order in the constructor matters. The curve maps join curve ids to float decoders and
 * encoders. The accessors at the end return references into that object, and whichever is called
 * first pays for building everything.
 */
#include "colorscience/tables.h"

namespace colorscience {

// Finds weights s with P * s = W, where P has the unscaled primaries as columns and W is the
// white, then multiplies column i of P by s[i]. The three columns of the result therefore add up
// to the white. For BT.709 with D65 the weights are about 0.2126, 0.7152 and 0.0722, its luminance
// coefficients. The y of the primaries and of the white must not be zero, and the primaries must
// not lie on one line, or P has no inverse.
math::matrix4<float> gamut::rgb_to_xyz_matrix(const chromaticity_row& primaries) {
    // XYZ of each primary scaled to Y = 1: (x / y, 1, (1 - x - y) / y).
    float a[3];
    float c[3];
    for (int i = 0; i < 3; ++i) {
        const math::vector2<float>& p = primaries[i];
        // A primary need not be a real colour, so its y may be negative: blue at (0.1, -0.05)
        // gives a = -2 and c = (1 - 0.1 + 0.05) / -0.05 = -19. With D65 its weight s comes out
        // negative as well, which makes the scaled X and Z positive again.
        a[i] = p.x / p.y;
        c[i] = (1.0f - p.x - p.y) / p.y;
    }
    // Rows are X, Y, Z and columns are red, green, blue. The identity row and column keep the 4x4
    // matrix invertible and leave the wanted 3x3 inverse in the upper left corner of p_inv.
    const math::matrix4<float> p(a[0], a[1], a[2], 0.0f,
                                 1.0f, 1.0f, 1.0f, 0.0f,
                                 c[0], c[1], c[2], 0.0f,
                                 0.0f, 0.0f, 0.0f, 1.0f);
    const math::matrix4<float> p_inv = p.inverse();

    // Scale the primaries so that RGB (1, 1, 1) lands on the white.
    const math::vector2<float>& wp = primaries[3];
    // The white gets the same Y = 1 scaling as the primaries: (0.31271, 0.32902) becomes about
    // (0.9504, 1, 1.0889).
    const math::vector3<float> w(wp.x / wp.y, 1.0f, (1.0f - wp.x - wp.y) / wp.y);
    float s[3];
    // Row r of p_inv times w. The middle term has no factor because w.y is 1.
    for (int r = 0; r < 3; ++r) s[r] = (p_inv(r, 0) * w.x + p_inv(r, 1)) + p_inv(r, 2) * w.z;

    // The second row is s itself because the unscaled primaries have Y = 1. Its three values sum
    // to 1, up to rounding.
    return math::matrix4<float>(a[0] * s[0], a[1] * s[1], a[2] * s[2], 0.0f,
                                s[0], s[1], s[2], 0.0f,
                                c[0] * s[0], c[1] * s[1], c[2] * s[2], 0.0f,
                                0.0f, 0.0f, 0.0f, 1.0f);
}

namespace {

// Columns are r, u, v, t in the order of the ruvt members. A temperature T in kelvin corresponds
// to r = 1e6 / T, so 6500 K is about 153.8 mired and falls between the rows for 150 and 175. The
// first row, r = 0, stands for infinite temperature, so 1e6 / r must not be evaluated on it. Keep
// the rows in ascending r; the step changes from 10 to 25 after 100 mired, so a row index cannot
// be computed from r with one division.
constexpr ruvt robertson_rows[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};

// The wavelength is stored nowhere but in the position: point i belongs to 360 + 5 i nm, so
// {0.074302, 0.833803} at i = 32 is 520 nm. Adding or dropping a point in the middle would shift
// the wavelength of all later ones. The 69 points cover both ends, (700 - 360) / 5 + 1.
constexpr math::vector2<float> locus_points[] = {
    {0.175560f, 0.005294f}, {0.175161f, 0.005256f}, {0.174821f, 0.005221f}, {0.174510f, 0.005182f},  // 360-375 nm
    {0.174112f, 0.004964f}, {0.174008f, 0.004981f}, {0.173801f, 0.004915f}, {0.173560f, 0.004923f},  // 380-395 nm
    {0.173337f, 0.004797f}, {0.173021f, 0.004775f}, {0.172577f, 0.004799f}, {0.172087f, 0.004833f},  // 400-415 nm
    {0.171407f, 0.005102f}, {0.170301f, 0.005789f}, {0.168878f, 0.006900f}, {0.166895f, 0.008556f},  // 420-435 nm
    {0.164412f, 0.010858f}, {0.161105f, 0.013793f}, {0.156641f, 0.017705f}, {0.150985f, 0.022740f},  // 440-455 nm
    {0.143960f, 0.029703f}, {0.135503f, 0.039879f}, {0.124118f, 0.057803f}, {0.109594f, 0.086843f},  // 460-475 nm
    {0.091294f, 0.132702f}, {0.068706f, 0.200723f}, {0.045391f, 0.294976f}, {0.023460f, 0.412703f},  // 480-495 nm
    {0.008168f, 0.538423f}, {0.003859f, 0.654823f}, {0.013870f, 0.750186f}, {0.038852f, 0.812016f},  // 500-515 nm
    {0.074302f, 0.833803f}, {0.114161f, 0.826207f}, {0.154722f, 0.805864f}, {0.192876f, 0.781629f},  // 520-535 nm
    {0.229620f, 0.754329f}, {0.265775f, 0.724324f}, {0.301604f, 0.692308f}, {0.337363f, 0.658848f},  // 540-555 nm
    {0.373102f, 0.624451f}, {0.408736f, 0.589607f}, {0.444062f, 0.554714f}, {0.478775f, 0.520202f},  // 560-575 nm
    {0.512486f, 0.486591f}, {0.544787f, 0.454434f}, {0.575151f, 0.424232f}, {0.602933f, 0.396497f},  // 580-595 nm
    {0.627037f, 0.372491f}, {0.648233f, 0.351395f}, {0.665764f, 0.334011f}, {0.680079f, 0.319747f},  // 600-615 nm
    {0.691504f, 0.308342f}, {0.700606f, 0.299301f}, {0.707918f, 0.292027f}, {0.714032f, 0.285929f},  // 620-635 nm
    {0.719033f, 0.280935f}, {0.723032f, 0.276948f}, {0.725992f, 0.274008f}, {0.728272f, 0.271728f},  // 640-655 nm
    {0.729969f, 0.270031f}, {0.731089f, 0.268911f}, {0.731993f, 0.268007f}, {0.732719f, 0.267281f},  // 660-675 nm
    {0.733417f, 0.266583f}, {0.734047f, 0.265953f}, {0.734390f, 0.265610f}, {0.734592f, 0.265408f},  // 680-695 nm
    {0.734690f, 0.265310f},  // 700-700 nm
};

// One line of source data for a gamut, from which both of its matrices are derived.
struct gamut_row {
    gamut::type id;
    // The order is fixed: rgb_to_xyz_matrix takes entries 0 to 2 as the matrix columns and entry 3
    // as the white.
    gamut::chromaticity_row primaries;
};

// Scaled to Y = 1 this gives X = 0.95043 and Z = 1.08890, while illum_d65 in the header has
// 0.95047 and 1.08883. A white taken from a matrix therefore matches that constant to about four
// digits, not exactly.
constexpr math::vector2<float> d65_white{0.31271f, 0.32902f};
// Used by the AP0 and AP1 rows. Going through XYZ between one of these gamuts and a D65 gamut does
// not keep white at (1, 1, 1) unless a chromatic adaptation is applied in between.
constexpr math::vector2<float> aces_white{0.32168f, 0.33767f};

// Red, green, blue, white.
const gamut_row gamut_rows[] = {
    {gamut::type(1), {{{0.73f, 0.28f}, {0.14f, 0.855f}, {0.1f, -0.05f}, d65_white}}},             // S-Gamut / S-Gamut3
    {gamut::type(2), {{{0.73f, 0.28f}, {0.14f, 0.855f}, {0.1f, -0.05f}, d65_white}}},             // S-Gamut / S-Gamut3
    {gamut::type(3), {{{0.766f, 0.275f}, {0.225f, 0.8f}, {0.089f, -0.087f}, d65_white}}},         // S-Gamut3.Cine
    {gamut::type(4), {{{0.729999f, 0.28f}, {0.165f, 0.84f}, {0.1f, -0.03f}, d65_white}}},         // V-Gamut
    {gamut::type(5), {{{0.780308f, 0.304253f}, {0.121594f, 1.493995f}, {0.095612f, -0.084589f}, d65_white}}},  // REDWideGamutRGB
    {gamut::type(6), {{{0.684f, 0.313f}, {0.221f, 0.848f}, {0.0861f, -0.102f}, d65_white}}},      // ARRI Wide Gamut 3
    {gamut::type(7), {{{0.708f, 0.292f}, {0.17f, 0.797f}, {0.131f, 0.046f}, d65_white}}},         // BT.2020
    {gamut::type(8), {{{0.710045f, 0.310001f}, {0.209957f, 0.880087f}, {0.089994f, -0.080013f}, d65_white}}},  // D-Gamut
    {gamut::type(9), {{{0.7393f, 0.2704f}, {0.1786f, 1.0986f}, {0.0708f, -0.1173f}, {0.3217f, 0.3377f}}}},
    {gamut::type(10), {{{0.717722f, 0.317118f}, {0.228041f, 0.861569f}, {0.100584f, -0.082045f}, d65_white}}},  // Blackmagic Wide Gamut
    {gamut::type(11), {{{0.708f, 0.292f}, {0.17f, 0.797f}, {0.131f, 0.046f}, d65_white}}},        // BT.2020
    {gamut::rec709_gamut, {{{0.64f, 0.33f}, {0.3f, 0.6f}, {0.15f, 0.06f}, d65_white}}},
    {gamut::type(13), {{{0.7347f, 0.2653f}, {0.0f, 1.0f}, {0.0001f, -0.077f}, aces_white}}},      // ACES AP0
    {gamut::ap1, {{{0.713f, 0.293f}, {0.165f, 0.83f}, {0.128f, 0.044f}, aces_white}}},
    {gamut::rec2020, {{{0.708f, 0.292f}, {0.17f, 0.797f}, {0.131f, 0.046f}, d65_white}}},
    {gamut::type(16), {{{0.7347f, 0.2653f}, {0.0f, 1.0f}, {0.0001f, -0.077f}, aces_white}}},      // ACES AP0
    {gamut::type(17), {{{0.69848f, 0.193026f}, {0.329555f, 1.024597f}, {0.108443f, -0.034679f}, d65_white}}},  // Protune Native
    {gamut::type(18), {{{0.9173f, 0.2502f}, {0.2833f, 1.7072f}, {0.0856f, -0.0708f}, {0.3135f, 0.3305f}}}},  // Blackmagic Film gen 1
    {gamut::type(19), {{{0.8608f, 0.3689f}, {0.3282f, 0.6156f}, {0.0783f, -0.0233f}, d65_white}}},
    {gamut::type(20), {{{0.68f, 0.32f}, {0.265f, 0.69f}, {0.15f, 0.06f}, d65_white}}},           // P3-D65
    {gamut::type(21), {{{0.7587f, 0.3304f}, {0.2949f, 0.7081f}, {0.1442f, 0.0504f}, d65_white}}},
    {gamut::type(22), {{{0.7587f, 0.3304f}, {0.2949f, 0.7081f}, {0.086f, -0.0459f}, d65_white}}},
    {gamut::type(23), {{{0.7026f, 0.3302f}, {0.2958f, 0.6897f}, {0.1111f, -0.0043f}, d65_white}}},
    {gamut::type(24), {{{0.7639f, 0.2915f}, {0.1576f, 0.9325f}, {0.079f, -0.1155f}, d65_white}}},
    {gamut::type(25), {{{0.64f, 0.33f}, {0.29f, 0.6f}, {0.15f, 0.06f}, d65_white}}},             // BT.601 625 lines
    {gamut::rec601_525, {{{0.63f, 0.34f}, {0.31f, 0.595f}, {0.155f, 0.07f}, d65_white}}},
    {gamut::davinci_wide_gamut, {{{0.8f, 0.313f}, {0.1682f, 0.9877f}, {0.079f, -0.1155f}, d65_white}}},
    {gamut::type(29), {{{0.7347f, 0.2653f}, {0.1424f, 0.8576f}, {0.0991f, -0.0308f}, d65_white}}},  // ARRI Wide Gamut 4
    {gamut::type(30), {{{0.7347f, 0.2653f}, {0.0263f, 0.9737f}, {0.1173f, -0.0224f}, d65_white}}},
};

// Every constant table of the colour code, built in one place and in one order.
struct constant_tables {
    // The two vectors are filled by their member initialisers, which run before the constructor
    // body; the maps below start empty and are filled in that body.
    std::vector<ruvt> temp_table{std::begin(robertson_rows), std::end(robertson_rows)};
    std::vector<math::vector2<float>> spectral_locus{std::begin(locus_points), std::end(locus_points)};
    std::map<gamut::type, gamut::chromaticity_row> chromaticities;
    gamut::matrix_map rgb_to_xyz;
    gamut::matrix_map xyz_to_rgb;
    gamma::curve_map log_to_linear;
    gamma::curve_map linear_to_log;

    // Each step reads what the one before it stored, so the order must stay: primaries, matrices,
    // inverses. An id listed in gamut::ids without a row in gamut_rows makes at() throw
    // std::out_of_range, which ends the program when it happens during load. The reverse case is
    // silent: a row whose id is not in gamut::ids gets chromaticities but no matrices.
    constant_tables() {
        for (const gamut_row& row : gamut_rows) chromaticities.emplace(row.id, row.primaries);
        for (const gamut::type id : gamut::ids) rgb_to_xyz.emplace(id, gamut::rgb_to_xyz_matrix(chromaticities.at(id)));
        // Inverts the stored float matrix, not the exact one, so a round trip through both maps
        // returns the input up to float rounding.
        for (const gamut::type id : gamut::ids) xyz_to_rgb.emplace(id, rgb_to_xyz.at(id).inverse());
        add_curves();
    }

    // Registers the float version of each curve pair. The ids 0 (unknown), 14 and 15 get no entry,
    // so at() throws for them and find() returns end(). The header declares the templates without
    // bodies, so a new pair links only if its float version is explicitly instantiated beside the
    // definition.
    void add_curves() {
        using namespace gamma;
        // Filling both maps in one call keeps their keys identical. emplace does not overwrite, so
        // if an id were added twice the first pair would stay and the second would be dropped
        // without notice.
        const auto add = [this](type id, curve_function decoder, curve_function encoder) {
            log_to_linear.emplace(id, std::move(decoder));
            linear_to_log.emplace(id, std::move(encoder));
        };
        add(slog2, slog2_to_linear<float>, linear_to_slog2<float>);
        add(slog3, slog3_to_linear<float>, linear_to_slog3<float>);
        add(ipp2, log3g10_to_linear<float>, linear_to_log3g10<float>);
        add(logc3, logc_to_linear<float>, linear_to_logc<float>);
        add(vlog, vlog_to_linear<float>, linear_to_vlog<float>);
        // Shares the functions of vlog: both ids give the same numbers and differ only as keys.
        add(vlog_l, vlog_to_linear<float>, linear_to_vlog<float>);
        add(flog, flog_to_linear<float>, linear_to_flog<float>);
        add(dlog, dlog_to_linear<float>, linear_to_dlog<float>);
        add(clog2, clog2_to_linear<float>, linear_to_clog2<float>);
        add(clog3, clog3_to_linear<float>, linear_to_clog3<float>);
        add(bmpcc4k_filmv4_iso_400, bmpcc4k_filmv4_iso400_to_linear<float>, linear_to_bmpcc4k_filmv4_iso400<float>);
        add(nlog, nlog_to_linear<float>, linear_to_nlog<float>);
        add(srgb, srgb_to_linear<float>, linear_to_srgb<float>);
        add(bmpcc4k_filmv4_iso_800, bmpcc4k_filmv4_iso800_to_linear<float>, linear_to_bmpcc4k_filmv4_iso800<float>);
        add(rec709_gamma, rec709_to_linear<float>, linear_to_rec709<float>);
        add(acescct, acescct_to_linear<float>, linear_to_acescct<float>);
        add(acescc, acescc_to_linear<float>, linear_to_acescc<float>);
        add(cineon, cineon_to_linear<float>, linear_to_cineon<float>);
        add(clog, clog_to_linear<float>, linear_to_clog<float>);
        add(protune, protune_to_linear<float>, linear_to_protune<float>);
        add(bm_ursa_mp_filmv4_iso_800, ursamp_filmv4_iso800_to_linear<float>, linear_to_ursamp_filmv4_iso800<float>);
        add(hlg_2100, hlg2100_to_linear<float>, linear_to_hlg2100<float>);
        add(bmcc4k_filmv4_iso_400, bmcc4k_filmv4_iso400_to_linear<float>, linear_to_bmcc4k_filmv4_iso400<float>);
        add(bmpcc6k_filmv4_iso_400, bmpcc6k_filmv4_iso400_to_linear<float>, linear_to_bmpcc6k_filmv4_iso400<float>);
        add(bmcc_filmv1_iso_800, bmcc_filmv1_iso800_to_linear<float>, linear_to_bmcc_filmv1_iso800<float>);
        add(bmd_film_gen5, bmd_filmgen5_to_linear<float>, linear_to_bmd_filmgen5<float>);
        add(filmic_log_v3, filmic_logv3_to_linear<float>, linear_to_filmic_logv3<float>);
        add(davinci_intermediate, davinci_intermediate_to_linear<float>, linear_to_davinci_intermediate<float>);
        add(st_2084, st2084_to_linear<float>, linear_to_ST2084<float>);
        add(hlg_2408, hlg2408_to_linear<float>, linear_to_hlg2408<float>);
        add(st_2084_2408, st2084_2408_to_linear<float>, linear_to_ST2084_2408<float>);
        add(flog2, flog2_to_linear<float>, linear_to_flog2<float>);
        add(apple_log, apple_log_to_linear<float>, linear_to_apple_log<float>);
        add(logc4, logc4_to_linear<float>, linear_to_logc4<float>);
        add(dlogm, dlogm_to_linear<float>, linear_to_dlogm<float>);
    }
};

// Built on first use; the header's references make that first use happen while
// the program loads. Thread-safe and free of cross-file initialisation order.
const constant_tables& tables() {
    // The language runs this initialisation once, and other threads that arrive meanwhile wait for
    // it to finish. The object is destroyed at program exit, so destructors of static objects that
    // run later must not read the tables through the header's references.
    static const constant_tables instance;
    return instance;
}

}  // namespace

// These accessors return references to members, not copies, so the header's references stay valid
// for as long as the instance lives.
const std::vector<ruvt>& detail::temp_table_data() { return tables().temp_table; }
const std::vector<math::vector2<float>>& detail::spectral_locus_data() { return tables().spectral_locus; }
const std::map<gamut::type, gamut::chromaticity_row>& detail::chromaticity_data() { return tables().chromaticities; }
const gamut::matrix_map& detail::rgb_to_xyz_data() { return tables().rgb_to_xyz; }
const gamut::matrix_map& detail::xyz_to_rgb_data() { return tables().xyz_to_rgb; }
// The curve accessors are declared in gamma.h itself, which lets code use the curve maps without
// including the matrix tables.
const gamma::curve_map& gamma::detail::log_to_linear_table() { return tables().log_to_linear; }
const gamma::curve_map& gamma::detail::linear_to_log_table() { return tables().linear_to_log; }

}  // namespace colorscience
