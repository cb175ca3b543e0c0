// JPEG decoder: turns a JPEG file into packed 8-bit pixels (the screen images a remote
// unit sends).
//
// Decodes ITU-T T.81 sequential and progressive DCT images with Huffman coding and 8-bit
// samples, greyscale or YCbCr. Arithmetic coding, 12-bit samples, lossless and
// hierarchical files are refused. The input is untrusted: every malformed file ends in a
// negative status (or, when it is merely cut short, in an image), within bounded memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace jpgd {

// Results of the decoder. Errors are negative.
enum status : int {
  JPGD_SUCCESS = 0,
  JPGD_DONE = 1,  // every row has been returned
  JPGD_FAILED = -1,
  JPGD_NOT_JPEG = -2,              // no SOI where one must be
  JPGD_UNSUPPORTED_FRAME = -3,     // arithmetic, lossless, hierarchical or 12-bit
  JPGD_UNSUPPORTED_COLORSPACE = -4,
  JPGD_UNSUPPORTED_SAMPLING = -5,
  JPGD_BAD_DIMENSIONS = -6,        // zero or above the size limits
  JPGD_BAD_MARKER = -7,            // a marker or segment that does not belong where it is
  JPGD_BAD_TABLE = -8,             // a malformed Huffman or quantisation table
  JPGD_MISSING_TABLE = -9,
  JPGD_BAD_SCAN = -10,             // a malformed scan header, or too many scans
  JPGD_BAD_DATA = -11,             // entropy-coded data that no Huffman code matches
  JPGD_STREAM_ERROR = -12,
  JPGD_NO_MEMORY = -13,
};

// Image limits.
inline constexpr int kMaxDimension = 16384;
// Bounds the memory and time a small file from the network can demand: 4 Mpixel
// (2560 x 1600 and the like) is ten times the station's own screen, while a
// hostile 16 Mpixel frame would hold the Pi's decoder for seconds.
inline constexpr long kMaxPixels = 1L << 22;
// Bounds the work of a progressive file: real encoders use a dozen or so scans.
inline constexpr int kMaxScans = 100;

// Where the compressed bytes come from.
class jpeg_decoder_stream {
 public:
  virtual ~jpeg_decoder_stream() = default;
  // Reads up to max_bytes into buf; sets *eof at the end of the input. Returns the bytes
  // read, or -1 on an error.
  virtual int read(std::uint8_t* buf, int max_bytes, bool* eof) = 0;
};

// Reads from a caller's buffer.
class jpeg_decoder_mem_stream : public jpeg_decoder_stream {
 public:
  jpeg_decoder_mem_stream() = default;
  jpeg_decoder_mem_stream(const unsigned char* data, unsigned int size) { open(data, size); }
  void open(const unsigned char* data, unsigned int size);
  int read(std::uint8_t* buf, int max_bytes, bool* eof) override;

 private:
  const unsigned char* data_ = nullptr;
  unsigned int size_ = 0;
  unsigned int offset_ = 0;
};

// Reads from a file.
class jpeg_decoder_file_stream : public jpeg_decoder_stream {
 public:
  jpeg_decoder_file_stream() = default;
  jpeg_decoder_file_stream(const jpeg_decoder_file_stream&) = delete;
  jpeg_decoder_file_stream& operator=(const jpeg_decoder_file_stream&) = delete;
  ~jpeg_decoder_file_stream() override { close(); }
  bool open(const char* file_name);
  void close();
  int read(std::uint8_t* buf, int max_bytes, bool* eof) override;

 private:
  std::FILE* file_ = nullptr;
  bool eof_ = false;
  bool error_ = false;
};

class jpeg_decoder {
 public:
  // Reads the headers up to the first scan; see error_code().
  explicit jpeg_decoder(jpeg_decoder_stream* stream);
  jpeg_decoder(const jpeg_decoder&) = delete;
  jpeg_decoder& operator=(const jpeg_decoder&) = delete;
  ~jpeg_decoder();

  // Prepares the rows; a progressive (or otherwise multi-scan) image is decoded whole here.
  int begin_decoding();
  // Returns the next row (width() * bytes_per_pixel() bytes: grey, or R, G, B, 255),
  // JPGD_DONE after the last one, or an error.
  int decode(const void** scan_line, unsigned int* scan_line_len);

  int error_code() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int num_components() const { return num_components_; }
  int bytes_per_pixel() const { return num_components_ == 1 ? 1 : 4; }

 private:
  // A Huffman table with a look-up on the next kLookupBits bits for the codes that fit in them.
  struct huff_table {
    // The look-up reads kLookupBits bits, so that it also holds the value of the extra
    // bits after a code when code and extra bits fit in them (most do: short codes stand
    // for small values). An entry is the length of code and extra bits together when the
    // value follows in bits 16..31 (bits 0..3; 0 when it does not, and for the end of
    // block and run of zeros of an AC table, so that a non-zero field alone marks a
    // coefficient passed in one shift), the code length (bits 4..7; 0 for a longer code)
    // and the symbol (bits 8..15).
    static constexpr int kLookupBits = 10;
    static int coded_length(std::uint32_t entry) { return entry & 15; }
    static int code_length(std::uint32_t entry) { return (entry >> 4) & 15; }
    static int symbol(std::uint32_t entry) { return (entry >> 8) & 0xFF; }
    static bool has_value(std::uint32_t entry) { return coded_length(entry) != 0; }
    static int value(std::uint32_t entry) { return static_cast<std::int16_t>(entry >> 16); }
    bool defined = false;
    std::uint32_t lookup[1 << kLookupBits] = {};
    std::int32_t max_code[17] = {};  // per code length; -1 when there is none
    std::int32_t value_offset[17] = {};
    std::uint8_t values[256] = {};
    bool make_huff_table(const std::uint8_t* bits, const std::uint8_t* symbols, bool dc);
    void fill_lookup(std::uint32_t code, int length, int symbol, int size, bool dc);
  };
  struct component {
    int id = 0;
    int h = 1, v = 1;  // sampling factors
    int quant = 0;     // quantisation table selector
    int dc_table = 0, ac_table = 0;
    int blocks_x = 0, blocks_y = 0;  // blocks in the MCU-aligned image
    int dc_pred = 0;
    std::unique_ptr<std::int16_t[]> coefs;  // [blocks_y][blocks_x][64], when buffered
  };
  using block_decoder = void (jpeg_decoder::*)(component& c, std::int16_t* block);
  // The side (1, 2, 4 or 8) of the top-left square of a block's coefficients that holds
  // every non-zero one: the inverse transform skips the rest.
  static int block_extent(const std::int16_t* block);

  // Input
  bool fail(int status);
  void refill();
  std::uint8_t next_byte() {
    if (in_left_ == 0) refill();
    in_left_--;
    return *in_ptr_++;
  }
  int next_word();
  // Headers
  bool find_soi();
  int next_marker();
  int read_markers();
  bool read_headers();
  bool read_frame(int marker);
  bool read_dqt();
  bool read_dht();
  bool read_dri();
  bool read_scan_header();
  bool skip_segment();
  int segment_length();
  // Entropy-coded data
  void reset_bits();
  std::uint64_t peek_bytes(int* plain) const;
  void take_bytes(std::uint64_t& buf, int& left, std::uint64_t next, int count);
  bool take_plain_bytes(std::uint64_t& buf, int& left);
  void fill_bits();
  bool data_exhausted() const;
  std::uint32_t get_bits(int count);
  int get_bit() { return static_cast<int>(get_bits(1)); }
  // The bit buffer while a block is decoded: a copy of bit_buf_ and bits_left_ that can
  // stay in registers, put back before (and taken again after) a call that uses them.
  struct bit_cursor {
    std::uint64_t buf;
    int left;
    void skip(int count) {
      buf <<= count;
      left -= count;
    }
    // The next count (1..16) bits.
    std::uint32_t take(int count) {
      const auto bits = static_cast<std::uint32_t>(buf >> (64 - count));
      skip(count);
      return bits;
    }
  };
  bit_cursor take_bits() const { return {bit_buf_, bits_left_}; }
  void put_back(const bit_cursor& bits) {
    bit_buf_ = bits.buf;
    bits_left_ = bits.left;
  }
  void keep_16_bits(bit_cursor& bits);
  int decode_huffman(const huff_table& table);
  int decode_symbol(bit_cursor& bits, const huff_table& table, std::uint32_t* entry);
  int decode_long_code(bit_cursor& bits, const huff_table& table);
  int decode_value(bit_cursor& bits, std::uint32_t entry, int size);
  int receive_extend(int size);
  bool start_scan();
  void restart();
  // Decodes a block of a sequential scan (into zeros) and gives its block_extent.
  int decode_sequential_extent(component& c, std::int16_t* block);
  void decode_sequential(component& c, std::int16_t* block) { decode_sequential_extent(c, block); }
  void decode_dc_first(component& c, std::int16_t* block);
  void decode_dc_refine(component& c, std::int16_t* block);
  void decode_ac_first(component& c, std::int16_t* block);
  void decode_ac_refine(component& c, std::int16_t* block);
  bool decode_buffered_scans();
  void decode_buffered_scan();
  // Pixels
  bool allocate_buffers();
  void load_mcu_row();
  void transform_block(const component& c, const std::int16_t* block, int extent, std::uint8_t* dest);
  [[gnu::noinline]] void transform_varied_block(const std::int16_t* block, const std::uint16_t* q, int extent,
                                                int scale_x, int scale_y, std::uint8_t* dest);
  void convert_row(int row, std::uint8_t* out);
  int next_row(std::uint8_t* rgba, const void** scan_line);
  friend unsigned char* decompress_jpeg_image_from_stream(jpeg_decoder_stream* stream, int* width, int* height,
                                                          int* actual_comps, int req_comps);

  jpeg_decoder_stream* stream_;
  int error_ = JPGD_SUCCESS;
  bool begun_ = false;

  static constexpr int kInBufSize = 8192;
  static constexpr int kPadding = 128;  // 64 pairs FF D9 written behind the data read
  std::uint8_t in_buf_[kInBufSize + kPadding];
  const std::uint8_t* in_ptr_ = in_buf_;
  int in_left_ = 0;
  bool stream_eof_ = false;

  std::uint64_t bit_buf_ = 0;  // next bits at the top
  int bits_left_ = 0;
  int padding_bits_ = 0;    // zero bits fed behind a marker, at the bottom of the buffer
  int pending_marker_ = 0;  // a marker met inside entropy-coded data, not yet handled

  // Frame
  int width_ = 0, height_ = 0;
  int num_components_ = 0;
  bool progressive_ = false;
  component comps_[3];
  int max_h_ = 1, max_v_ = 1;
  int mcus_x_ = 0, mcus_y_ = 0;
  std::uint16_t quant_[4][64] = {};  // natural order
  bool quant_defined_[4] = {};
  huff_table huff_[8];  // DC tables 0..3, AC tables 4..7
  int restart_interval_ = 0;
  int restarts_left_ = 0;

  // Current scan
  int scan_comps_[3] = {};
  int scan_count_ = 0;  // components in the scan
  int spectral_start_ = 0, spectral_end_ = 63;
  int approx_high_ = 0, approx_low_ = 0;
  int eob_run_ = 0;
  int scans_seen_ = 0;

  // Output
  bool buffered_ = false;                       // whole-image coefficients (progressive)
  std::unique_ptr<std::uint8_t[]> planes_[3];   // one MCU row per component, full resolution
  int plane_stride_ = 0;
  std::unique_ptr<std::uint8_t[]> row_buf_;     // one converted RGBA row
  int mcu_row_ = 0;                             // next MCU row to load
  int rows_done_ = 0;
  int row_in_mcu_row_ = 0;
};

// One-call decoding into a new buffer of width * height * req_comps bytes (req_comps 1, 3
// or 4), released with free(); null on any error. *actual_comps is the file's component
// count.
unsigned char* decompress_jpeg_image_from_memory(const unsigned char* data, int size, int* width, int* height,
                                                 int* actual_comps, int req_comps);
unsigned char* decompress_jpeg_image_from_file(const char* file_name, int* width, int* height, int* actual_comps,
                                               int req_comps);
unsigned char* decompress_jpeg_image_from_stream(jpeg_decoder_stream* stream, int* width, int* height,
                                                 int* actual_comps, int req_comps);

}  // namespace jpgd
