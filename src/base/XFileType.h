// The kind of a file, as the library records and the library database keep it.
// Its text forms live with the other schema enumerations in config/SchemaEnumerations.h.
#pragma once

enum XFileType : int {
    FILETYPE_INVALID = -1,  // not yet typed (a default-constructed record)
    FILETYPE_UNKNOWN = 0,   // a file of no known kind
    FILETYPE_FOLDER = 1,

    // Audio kinds.
    FILETYPE_PCM = 10,
    FILETYPE_ALAC = 11,
    FILETYPE_FLAC = 12,
    FILETYPE_M4A = 13,
    FILETYPE_M4B = 14,
    FILETYPE_M4P = 15,
    FILETYPE_MP3 = 16,
    FILETYPE_OGGVORBIS = 17,
    FILETYPE_WAV = 18,
    FILETYPE_WMA = 19,

    // Image kinds (there is no value 111).
    FILETYPE_JP2 = 101,
    FILETYPE_J2K = 102,
    FILETYPE_SGI = 103,
    FILETYPE_G3 = 104,
    FILETYPE_HDR = 105,
    FILETYPE_GIF = 106,
    FILETYPE_DDS = 107,
    FILETYPE_XPM = 108,
    FILETYPE_XBM = 109,
    FILETYPE_CUT = 110,
    FILETYPE_WBMP = 112,
    FILETYPE_TIFF = 113,
    FILETYPE_TARGA = 114,
    FILETYPE_RAS = 115,
    FILETYPE_PPMRAW = 116,
    FILETYPE_PPM = 117,
    FILETYPE_PNG = 118,
    FILETYPE_PGMRAW = 119,
    FILETYPE_PGM = 120,
    FILETYPE_PCX = 121,
    FILETYPE_PCD = 122,
    FILETYPE_PBMRAW = 123,
    FILETYPE_PBM = 124,
    FILETYPE_MNG = 125,
    FILETYPE_IFF = 126,
    FILETYPE_KOALA = 127,
    FILETYPE_JNG = 128,
    FILETYPE_JPEG = 129,
    FILETYPE_ICO = 130,
    FILETYPE_BMP = 131,

    // Video kinds.
    FILETYPE_AVI = 201,
    FILETYPE_MPEG = 202,
    FILETYPE_MOV = 203,
    FILETYPE_M4V = 204,
    FILETYPE_WMV = 205,
    FILETYPE_SWF = 206,
    FILETYPE_FLV = 207,
    FILETYPE_MPEGTS = 208,
};
