// Eigenvalues of a general real matrix: balancing, reduction to upper
// Hessenberg form by stabilised elimination, and the Francis double-shift QR
// iteration on the Hessenberg matrix.
#pragma once

#include <cstddef>
#include <vector>

// Dense square matrix of doubles, row after row.
class SquareMatrix {
 public:
  explicit SquareMatrix(std::size_t n) : n_(n), data_(n * n, 0.0) {}
  std::size_t size() const { return n_; }
  double& operator()(std::size_t r, std::size_t c) { return data_[r * n_ + c]; }
  double operator()(std::size_t r, std::size_t c) const { return data_[r * n_ + c]; }
  double* row(std::size_t r) { return data_.data() + r * n_; }
  const double* row(std::size_t r) const { return data_.data() + r * n_; }

 private:
  std::size_t n_;
  std::vector<double> data_;
};

// Scales rows and columns by powers of 2 (a similarity, exact in binary) until
// each row and its column have comparable off-diagonal norms.
void balance_matrix(SquareMatrix& a);

// Similarity transformation to upper Hessenberg form by Gaussian elimination
// with row and column interchanges; everything below the sub-diagonal is 0
// afterwards.
void reduce_to_hessenberg(SquareMatrix& a);

// All eigenvalues of an upper Hessenberg matrix, which is overwritten.
// Returns false when one eigenvalue has not converged after 30 iterations.
bool hessenberg_eigenvalues(SquareMatrix& h, std::vector<double>& real_parts,
                            std::vector<double>& imag_parts);
