"""Reference values of camera and display transfer curves from the colour-science
package. Prints one line per sample: <curve> <decode|encode> <input> <output>.
Exits with status 3 when the package is missing."""
import sys
import warnings

warnings.filterwarnings("ignore")
try:
    import numpy as np
    import colour
    from colour.models.rgb import transfer_functions as tf
except ImportError:
    sys.exit(3)

# Small negatives, zero and super-whites included: cameras record them.
codes = [-0.05, -0.02, -0.006, 0.0, 0.01, 0.02, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6,
         0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0, 1.05, 1.09]
linears = [-0.02, -0.006, -0.001, 0.0, 0.0005, 0.001, 0.005, 0.01, 0.02, 0.05, 0.1, 0.18, 0.3, 0.5, 0.9, 1.0, 2.0,
           4.0, 8.0, 16.0, 40.0]

# name -> (decoder, encoder); each takes and returns scene-linear 0.18 = grey
# except where noted.
curves = {
    "slog2": (tf.log_decoding_SLog2, tf.log_encoding_SLog2),
    "slog3": (tf.log_decoding_SLog3, tf.log_encoding_SLog3),
    "log3g10": (tf.log_decoding_Log3G10, tf.log_encoding_Log3G10),
    "logc3": (tf.log_decoding_ARRILogC3, tf.log_encoding_ARRILogC3),
    "vlog": (tf.log_decoding_VLog, tf.log_encoding_VLog),
    "flog": (tf.log_decoding_FLog, tf.log_encoding_FLog),
    "flog2": (tf.log_decoding_FLog2, tf.log_encoding_FLog2),
    "dlog": (tf.log_decoding_DJIDLog, tf.log_encoding_DJIDLog),
    "nlog": (tf.log_decoding_NLog, tf.log_encoding_NLog),
    "clog": (tf.log_decoding_CanonLog, tf.log_encoding_CanonLog),
    "clog2": (tf.log_decoding_CanonLog2, tf.log_encoding_CanonLog2),
    "clog3": (tf.log_decoding_CanonLog3, tf.log_encoding_CanonLog3),
    "protune": (tf.log_decoding_Protune, tf.log_encoding_Protune),
    "apple_log": (tf.log_decoding_AppleLogProfile, tf.log_encoding_AppleLogProfile),
    "logc4": (tf.log_decoding_ARRILogC4, tf.log_encoding_ARRILogC4),
    "cineon": (tf.log_decoding_Cineon, tf.log_encoding_Cineon),
    "acescct": (tf.log_decoding_ACEScct, tf.log_encoding_ACEScct),
    "acescc": (tf.log_decoding_ACEScc, tf.log_encoding_ACEScc),
    "bmd_film_gen5": (tf.oetf_inverse_BlackmagicFilmGeneration5, tf.oetf_BlackmagicFilmGeneration5),
    "davinci_intermediate": (tf.oetf_inverse_DaVinciIntermediate, tf.oetf_DaVinciIntermediate),
    "srgb": (tf.eotf_sRGB, tf.eotf_inverse_sRGB),
    "rec709": (tf.oetf_inverse_BT709, tf.oetf_BT709),
    # Scene light on the 0..12 scale.
    "hlg": (tf.oetf_inverse_ARIBSTDB67, tf.oetf_ARIBSTDB67),
    # BT.2100 PQ with its reference OOTF; scene-linear scaled so that 1.0 of
    # the package's scale is 100.
    "pq": (lambda v: 100.0 * tf.oetf_inverse_BT2100_PQ(v), lambda l: tf.oetf_BT2100_PQ(l / 100.0)),
}

for name, (decoder, encoder) in curves.items():
    for v in codes:
        print(name, "decode", repr(v), repr(float(decoder(v))))
    for l in linears:
        print(name, "encode", repr(l), repr(float(encoder(l))))
