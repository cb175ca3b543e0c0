// Baseline JPEG (JFIF) encoder: compresses the screen image for the remote stream.
//
// Baseline sequential DCT with Huffman coding (ITU-T T.81), 8-bit samples. The output is
// one greyscale or YCbCr file with the Annex K quantisation tables scaled by a quality
// factor, and either the Annex K Huffman tables or tables built for the image in a first
// pass over it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "codec/jpeg_simd.h"

namespace jpge {

// Chroma subsampling of the output file.
enum subsampling_mode : int {
  Y_ONLY = 0,  // luminance only (greyscale file)
  H1V1 = 1,    // 4:4:4
  H2V1 = 2,    // 4:2:2
  H2V2 = 3,    // 4:2:0
};

struct params {
  int quality = 85;                       // 1..100
  int subsampling = H2V2;                 // a subsampling_mode
  bool no_chroma_discrimination = false;  // chroma uses the luminance quantisation table
  bool two_pass = false;                  // second pass codes with tables built for the image
};

// Where the encoded bytes go.
class output_stream {
 public:
  virtual ~output_stream() = default;
  // Writes len bytes; false when they could not all be written.
  virtual bool put_buf(const void* buf, int len) = 0;
};

// Writes into a caller's buffer of fixed capacity.
class memory_stream : public output_stream {
 public:
  memory_stream(void* buf, int capacity);
  // Refuses (writes nothing) when the bytes would not fit.
  bool put_buf(const void* buf, int len) override;
  int size() const { return size_; }

 private:
  unsigned char* buf_;
  int capacity_;
  int size_ = 0;
};

// Writes into a file.
class cfile_stream : public output_stream {
 public:
  cfile_stream() = default;
  cfile_stream(const cfile_stream&) = delete;
  cfile_stream& operator=(const cfile_stream&) = delete;
  ~cfile_stream() override;
  bool open(const char* file_name);
  // False when the file was not open or the close failed (buffered bytes lost).
  bool close();
  bool put_buf(const void* buf, int len) override;

 private:
  std::FILE* file_ = nullptr;
};

class jpeg_encoder {
 public:
  jpeg_encoder() = default;
  jpeg_encoder(const jpeg_encoder&) = delete;
  jpeg_encoder& operator=(const jpeg_encoder&) = delete;
  ~jpeg_encoder() = default;

  // Starts an image of width x height pixels of 1, 3 or 4 bytes (grey, or red, green, blue
  // and an ignored fourth byte). False for refused parameters or no memory.
  bool init(output_stream* stream, int width, int height, int channels, const params& p);
  // Feeds the next input row, top to bottom; a null row after the last one ends the pass.
  // False when no pass is running, for a row beyond the image height, for a null row
  // before the last one, or once a stream write has failed.
  bool process_scanline(const void* row);
  // Releases the row buffer.
  void deinit();

  // Passes the caller must feed (1, or 2 with two_pass); each pass is all rows, then null.
  int total_passes() const { return params_.two_pass ? 2 : 1; }
  bool finished() const { return pass_ == kPassFinished; }

 private:
  enum : int { kPassNotStarted = 0, kPassCount = 1, kPassEmit = 2, kPassFinished = 3 };
  enum : int { kTableDcLuma = 0, kTableAcLuma = 1, kTableDcChroma = 2, kTableAcChroma = 3 };
  static constexpr int kStagingSize = 2048;

  void compute_quant_table(int table, const std::uint8_t* annex_k_table);
  void load_standard_huffman_tables();
  void make_huffman_codes(int table, const std::uint8_t* bits, const std::uint8_t* values);
  void optimize_huffman_table(int table);
  void start_emit_pass();
  void emit_headers();
  void emit_marker(int marker);
  void emit_word(int word);
  void emit_dqt(int table);
  void emit_dht(int table);
  void load_row(const std::uint8_t* row);
  void code_mcu_row();
  int quantize(int coefficient, int table, int i) const;
  // A block to code: its samples at src, taken whole (horizontal = vertical = 1) or as
  // means of 2x1 or 2x2 groups.
  struct block {
    const std::uint8_t* src;
    int horizontal, vertical, component;
  };
  static constexpr int kMaxBlocksInMcu = 6;
  bool is_flat_block(const block& b) const;
  void code_block(const block& b);
  void code_blocks_vector(const block* blocks, int count);
  template <typename Coefficient>
  void code_coefficients(const Coefficient* coefficients, std::uint64_t non_zero, int component);
  void code_flat_block(int value, int component);
  struct dc_code {
    int table, symbol;
    std::uint32_t extra;
  };
  dc_code code_dc(int dc, int component);
  // The coded data on its way out: the last count bits of bits (fewer than 8 between
  // blocks, not yet a whole byte), and the number of bytes in the staging buffer.
  struct bit_writer {
    std::uint64_t bits = 0;
    int count = 0;
    int staged = 0;
  };
  void put_code(bit_writer& out, std::uint32_t code, std::uint32_t extra);
  void put_bits(bit_writer& out, std::uint32_t value, int length);
  void stage_whole_bytes(bit_writer& out);
  void emit_data_bytes(std::uint64_t word, int count);
  void emit_data_byte(std::uint8_t byte);
  void emit_byte(std::uint8_t byte);
  void flush_staging();
  bool end_pass();

  output_stream* stream_ = nullptr;
  params params_;
  int num_components_ = 0;
  int comp_h_[3] = {};
  int comp_v_[3] = {};
  int width_ = 0;
  int height_ = 0;
  int aligned_width_ = 0;  // width rounded up to the MCU width
  int bytes_per_pixel_ = 0;
  int mcu_w_ = 0;
  int mcu_h_ = 0;
  // One MCU row of converted samples, a plane per component: component c, row r starts
  // at (c * mcu_h_ + r) * aligned_width_.
  std::unique_ptr<std::uint8_t[]> rows_;
  std::uint8_t quant_[2][64] = {};  // zig-zag order, as written in DQT
  jpeg_simd::divisors divisors_[2] = {};  // the same steps in natural order, for the division
  std::int16_t flat_dc_[2][256] = {};      // the quantised DC of a block of equal samples
  // For each symbol its code, shifted up past the extra bits that follow it, over five
  // bits of the length of both.
  std::uint32_t huff_code_[4][256] = {};
  std::uint8_t huff_bits_[4][17] = {};  // codes per length, as written in DHT
  std::uint8_t huff_values_[4][256] = {};
  std::uint32_t counts_[4][256] = {};
  int last_dc_[3] = {};
  bit_writer out_;
  std::uint8_t staging_[kStagingSize] = {};
  int rows_in_mcu_row_ = 0;
  int rows_fed_ = 0;  // rows of the image fed in this pass
  int pass_ = kPassNotStarted;
  bool all_writes_ok_ = true;
};

// Compresses an image into buf. size: in the capacity, out the file size (0 on failure).
bool compress_image_to_jpeg_file_in_memory(void* buf, int& size, int width, int height,
                                           int channels, const unsigned char* image_data,
                                           const params& p = params());

// Compresses an image into the named file.
bool compress_image_to_jpeg_file(const char* file_name, int width, int height, int channels,
                                 const unsigned char* image_data, const params& p = params());

}  // namespace jpge
