// Tables of the power-of-two-modulus mode: each back-end index has its own
// list of moduli (a leading 2^c factor, borrowed chain primes), so every
// per-prime table is kept per index instead of along one chain.

#include "fhe/ckks/ckks_tables.h"
#include "fhe/ckks/table_words.h"

namespace korvan::fhe {

namespace {

// 2^c kept as a modulus; c <= 60.
std::uint64_t power_of_two(int c) { return std::uint64_t{1} << c; }

}  // namespace

void CKKSTables::build_power_of_two_tables() {
  const int last_index = parameters.level_to_index(-1);
  const auto index_count = static_cast<std::size_t>(last_index + 1);
  // Every list stays where it is while later lists copy repeated primes from it.
  std::vector<PrimeLists> lists(index_count);
  PrimeSources sources;
  for (std::size_t index = 0; index < index_count; ++index)
    fill_prime_lists(parameters.get_level_moduli(static_cast<int>(index)), lists[index], sources);
  sources.clear();
  for (PrimeLists& list : lists) {
    for_each_column([](auto& by_index, auto& column) { by_index.push_back(std::move(column)); }, index_lists, list);
  }

  for (int index = 0; index <= last_index; ++index) {
    if (parameters.get_moduli_type(index) != ModuliType::kRescaled) build_index_special_tables(index);
  }
  for (int index = 0; index <= last_index; ++index) {
    if (parameters.has_next_index(index))
      make_rescale_constants(index, parameters.next_index(index), parameters.rescale_drops_prime(index));
    if (parameters.get_moduli_type(index) == ModuliType::kWide) {
      const int main = parameters.main_index(index);
      make_rescale_constants(index, main, false);
      make_rescale_constants(main, index, false);
    }
  }
}

// Multiplication by P (the product of the special primes) and the inverses of
// the special primes, over one index's list. The even entry, the power-of-two
// modulus, has no Montgomery form: its values are plain.
void CKKSTables::build_index_special_tables(int index) {
  const std::vector<std::uint64_t>& list = index_lists.moduli.at(static_cast<std::size_t>(index));
  const auto n = static_cast<std::size_t>(parameters.get_prime_count(index, false));
  const ModuliType type = parameters.get_moduli_type(index);
  const bool borrows = type == ModuliType::kNtt || type == ModuliType::kWideNtt;
  const auto borrowed = static_cast<std::size_t>(borrows ? parameters.get_borrowed_prime_count(index) : 0);
  const int exponent = parameters.get_power_of_two_exponent(parameters.intt_index(index));

  // P mod 2^c: unsigned words wrap modulo 2^64, and c <= 60.
  std::uint64_t special_product = 1;
  for (std::size_t j = n; j < list.size(); ++j) special_product *= list[j];
  const std::uint64_t special_mod_power = special_product & (power_of_two(exponent) - 1);

  std::vector<std::int64_t> residues;
  residues.reserve(n);
  for (std::size_t u = 0; u < n; ++u) {
    const std::uint64_t q = list[u];
    std::uint64_t value = 0;
    if (u < borrowed) {
      value = montgomery_form(special_mod_power, q);
    } else {
      value = is_even_modulus(q) ? 1 % q : montgomery_form(1, q);
      for (std::size_t j = n; j < list.size(); ++j) value = product_mod(value, list[j] % q, q);
    }
    residues.push_back(static_cast<std::int64_t>(value));
  }
  index_special_product_residues[index] = std::move(residues);

  std::vector<std::vector<std::int64_t>> inverses;
  for (std::size_t j = list.size(); j-- > n;) {
    std::vector<std::int64_t> row(j);
    for (std::size_t k = 0; k < j; ++k) {
      const std::uint64_t inverse = inverse_mod(list[j], list[k]);
      row[k] = static_cast<std::int64_t>(is_even_modulus(list[k]) ? inverse : montgomery_form(inverse, list[k]));
    }
    inverses.push_back(std::move(row));
  }
  index_special_prime_inverses[index] = std::move(inverses);
}

// The constants of one rescale step from index a to index b. When the
// power-of-two exponent does not grow, the step divides by F (a dropped prime
// or 2^(e_a - e_b)) and the list holds F^-1 per remaining modulus; when it
// grows, it multiplies by 2^(e_b - e_a).
void CKKSTables::make_rescale_constants(int a, int b, bool drops_prime) {
  const int exponent_a = parameters.get_power_of_two_exponent(a);
  const int exponent_b = parameters.get_power_of_two_exponent(b);
  const auto n = static_cast<std::size_t>(parameters.get_prime_count(a, true));
  const std::vector<std::uint64_t>& p = index_lists.moduli.at(static_cast<std::size_t>(a));
  const std::size_t s = exponent_a > 0 ? 1 : 0;

  std::vector<std::int64_t> constants;
  if (exponent_b <= exponent_a) {
    std::uint64_t divisor = 0;
    std::size_t from = 1;
    if (drops_prime) {
      divisor = p.at(s);
      if (exponent_b > 0) constants.push_back(static_cast<std::int64_t>(inverse_mod(divisor, power_of_two(exponent_b))));
      from = s + 1;
    } else {
      divisor = power_of_two(exponent_a - exponent_b);
    }
    for (std::size_t k = from; k < n; ++k)
      constants.push_back(static_cast<std::int64_t>(montgomery_form(inverse_mod(divisor, p[k]), p[k])));
  } else {
    constants.push_back(0);
    const std::uint64_t factor = power_of_two(exponent_b - exponent_a);
    for (std::size_t k = s; k < n; ++k) constants.push_back(static_cast<std::int64_t>(montgomery_form(factor, p[k])));
  }
  rescale_constants[a][b] = std::move(constants);
}

}  // namespace korvan::fhe
