/** The library's version, "MAJOR.MINOR.PATCH". */
export const version: string;
/** Samples in every coded block. */
export const BLOCK_SAMPLES: 256;
export const STATUS: {
  readonly OK: 0; readonly TRUNCATED: 1; readonly BAD_DEPTH: 2; readonly BLOCK: 4; readonly NEED_INPUT: 5;
  readonly INVALID: 6; readonly NO_MEMORY: 9;
};

/** Bytes: a Uint8Array, an ArrayBuffer or any view of single bytes. */
export type Bytes = Uint8Array | ArrayBuffer | Int8Array | Uint8ClampedArray;

/** An option left out or undefined takes its default. */
export interface Settings {
  /** 1..255: every sample of a block below qbit bits within qlev - 1 of the input; 1 exact. Default 1. */
  qlev?: number;
  /** 1..8: the largest word length in bits. Default 4. */
  qbit?: number;
  /** 0 the plain encoder (the kralopak tool's blocks), 1 a search for smaller blocks, 2 the smallest. Default 1. */
  effort?: number;
  /** Complete a last partial block with copies of its last sample (false drops it). Default true. */
  pad?: boolean;
}

/** What an encode or decode did, as kpk's summary reports it. */
export interface Stats {
  bytesIn: number;
  bytesOut: number;
  blocks: number;
  /** Blocks at 1..8 bits a sample. */
  depths: number[];
  padded: number;
  dropped: number;
  mMin: number;
  mMax: number;
  /** Encoding: the largest |decoded - input|. */
  maxError: number;
  errorEnergy: number;
  signalEnergy: number;
  /** Samples coded (padding included) or decoded. */
  samples: number;
  /** The stream's bits per sample: of the input (encoding) or decoded. */
  bitsPerSample: number;
  /** Encoding: SNR in dB against the 8-bit input; Infinity when nothing is lost. */
  snrDb: number;
}

/** One row of the report, as kpk report's table: the settings that give one stream. */
export interface ReportRow {
  /** The qlevs qlevLo..qlevHi (of those the report runs) give this stream. */
  qlevLo: number;
  qlevHi: number;
  /** The qbits qbitLo..qbitHi give this stream. */
  qbitLo: number;
  qbitHi: number;
  /** The efforts (ascending) that give it. */
  efforts: number[];
  bytes: number;
  /** Of the samples. */
  percent: number;
  bitsPerSample: number;
  maxError: number;
  /** Infinity when nothing is lost. */
  snrDb: number;
  /** On the frontier: no setting smaller with an SNR as high, or as small with a higher one. */
  best: boolean;
  /** The same stream as the row above (rows of one stream follow each other). */
  sameAsAbove: boolean;
}

/** A failed call: the library's status text, its number, and for a damaged stream the samples before the damage.
 * Any call throws it with status 9 (NO_MEMORY) when the module's memory cannot hold its result. */
export class KralopakError extends Error {
  readonly status: number;
  readonly decoded: Uint8Array | null;
}

/** Encodes 8-bit unsigned mono samples into a stream. Throws KralopakError (status 6) for a setting out of range. */
export function encode(samples: Bytes, options?: Settings): Uint8Array;
/** As encode, with the run's statistics. */
export function encodeWithStats(samples: Bytes, options?: Settings): { stream: Uint8Array; stats: Stats };
/** Decodes a stream, 256 samples a block. Throws KralopakError (status 1 truncated, 2 bad depth). */
export function decode(stream: Bytes): Uint8Array;
/** The statistics of a stream's blocks, read from their headers without decoding. Throws as decode. */
export function streamStats(stream: Bytes): Stats;
/** Mixes sound (one Float32Array per channel, values in -1..1) to 8-bit mono as kpk does. */
export function mix(channels: Float32Array | Float32Array[]): Uint8Array;
/** The depth byte of every block of a stream. */
export function blockDepths(stream: Bytes): Uint8Array;
/** A C name for an array of the sound named stem (a file name without its
 * extension): other bytes than letters, digits and _ as _, and "sound_"
 * before a digit or a keyword of C or C++. */
export function cName(stem: string): string;
/** kpk report over the sound: its rows and its SVG chart with the block word lengths of `depths`. Throws TypeError
 * for no samples or efforts not among 0, 1 and 2. */
export function report(
  samples: Bytes,
  options?: {
    rate?: number; qlev?: number; qbit?: number; effort?: number; depths?: Uint8Array; efforts?: number[];
    name?: string; fileBytes?: number;
  },
): { rows: ReportRow[]; svg: string };
/** The index of the row holding a setting, -1 when the report did not run it. */
export function reportRow(rows: ReportRow[], setting: { qlev: number; qbit: number; effort: number }): number;

/** Encodes sound arriving in pieces of any length. */
export class Encoder {
  constructor(options?: Settings);
  /** Takes more samples; returns the bytes of the blocks they complete. */
  encode(samples: Bytes): Uint8Array;
  /** Returns the last partial block's bytes (empty without pad). */
  finish(): Uint8Array;
  /** The figures so far (those of nothing coded before the first piece). */
  readonly stats: Stats;
}

/** Decodes a stream arriving in pieces of any size. */
export class Decoder {
  constructor();
  /** Takes more of the stream; returns the samples of the blocks it completes. */
  decode(bytes: Bytes): Uint8Array;
  /** Throws KralopakError (status 1) when the stream ended inside a block. */
  finish(): void;
  /** Frees the decoder's memory in the module. */
  free(): void;
}

/** The .kpk file format's statuses. */
export const FILE_STATUS: {
  OK: 0; NOT_KPK: 1; BAD_HEADER: 2; CUT: 3; DAMAGED: 4; CHECKSUM: 5; NEED_INPUT: 6; NO_ROOM: 7; INVALID: 8;
  BAD_TAG: 9; NO_MEMORY: 12;
};

/** A .kpk file that cannot be written or read: the format's status, the problem, and where a damaged file breaks.
 * Reading, the message is the problem, which names what is wrong; writing, the status text and the problem. */
export class KpkFileError extends KralopakError {
  /** One line: what is wrong ("segment 3 (bytes 786464..1048607) is not what was written"). */
  readonly problem: string;
  /** The byte offset where a damaged header or blocks, a cut or a mismatching file was found wrong; null for what
   * is not a .kpk file, for running out of memory and when writing. */
  readonly offset: number | null;
  /** The segment of the blocks it lies in; null outside the blocks or for the samples' checksum. */
  readonly segment: number | null;
}

/** Text tags: keys of 1..63 of a-z, 0-9 and _, values of at most 65535 bytes of UTF-8 without NUL; at most 64. */
export type Tags = Record<string, string>;

/** A .kpk file's rate, settings and tags, with the file format's options. */
export interface FileOptions extends Settings {
  /** Hz, 1..2147483647; default 8000. */
  rate?: number;
  tags?: Tags;
}

/** What a .kpk file's header and trailer say. */
export interface FileInfo {
  version: number;
  rate: number;
  qlev: number;
  qbit: number;
  effort: number;
  tags: Tags;
  /** The header's size: the bare stream begins there. */
  headerBytes: number;
  /** The bare stream's size. */
  streamBytes: number;
  blocks: number;
  /** The sound's samples once the trailer is read, else those handed out so far. */
  samples: number;
}

/** What the first bytes of data are. */
export function sniff(data: Bytes): "kpk" | "bare" | "damaged" | "other";

/** Encodes sound into a whole .kpk file. Throws KralopakError (6) for a setting, KpkFileError for a rate (8) or tag (9). */
export function encodeFile(samples: Bytes, options?: FileOptions): Uint8Array;

/** Decodes a whole .kpk file, every checksum checked; samples as many as were encoded. Throws KpkFileError. */
export function decodeFile(file: Bytes): Omit<FileInfo, "samples"> & { samples: Uint8Array };

/** Encodes sound arriving in pieces into a .kpk file in pieces. Call free() when done. */
export class FileEncoder {
  constructor(options?: FileOptions);
  /** Takes more samples; returns the file's bytes they complete (the header first). */
  encode(samples: Bytes): Uint8Array;
  /** Returns the file's last bytes: the last partial block and the trailer. */
  finish(): Uint8Array;
  free(): void;
}

/** Decodes a .kpk file arriving in pieces. Call free() when done. */
export class FileDecoder {
  constructor();
  /** Takes more of the file; returns the samples that are sure so far. */
  decode(file: Bytes): Uint8Array;
  /** Checks the trailer and every checksum; returns the last samples. */
  finish(): Uint8Array;
  /** What the header says, or null before it is read. */
  readonly info: FileInfo | null;
  free(): void;
}
