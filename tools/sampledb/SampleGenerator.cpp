/*
 * Turns a size and a seed into orders with their details and passes them to a sink. The
 * constructor draws the customers, the prices and a detail count for each order; generate then
 * walks the order indexes, sending each order before its details. All draws come from m_random, so
 * their sequence decides the rows, and a second generate on the same object would go on from where
 * the first stopped.
 */
#include "Customers.h"
#include "SampleData.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

using namespace std::chrono;

// The newest order is placed on this day; orders still on their way have no shipping date.
constexpr Date lastOrderDay = sys_days(year{2025} / May / 6);
constexpr int maxDaySpan = 5 * 365;

double roundToCents(double amount)
{
    return std::round(amount * 100) / 100;
}

std::vector<double> inventPrices(Random &random)
{
    std::vector<double> prices(productCount);
    for (double &price : prices) {
        const double skew = random.unit();
        price = (8 + std::floor(skew * skew * 1050)) * 0.25;
    }
    return prices;
}

// Most orders have a few details, some have none yet; no order lists a product twice.
std::vector<std::uint8_t> allocateDetailCounts(SampleSize size, Random &random)
{
    std::vector<std::uint8_t> counts(size.orders, 0);
    // The bounds keep the details placeable: enough empty orders that the rest can have one each,
    // and few enough that 77 per order suffice. For 830 orders and 2155 details they are 0 and
    // 802, and the wanted 830 / 50 = 16 stands. parseCounts' limit on details keeps the lower
    // bound from passing the upper, as clamp requires.
    const int fewestEmpty = std::max(0, size.orders - size.details);
    const int mostEmpty = size.orders - (size.details + productCount - 1) / productCount;
    const int emptyOrders = std::clamp(std::max(size.orders / 50, 1), fewestEmpty, mostEmpty);

    std::vector<int> open(size.orders);
    std::iota(open.begin(), open.end(), 0);
    // A partial shuffle: only the first emptyOrders places are drawn, without repeats, and then
    // cut off.
    for (int taken = 0; taken < emptyOrders; ++taken)
        std::swap(open[taken], open[taken + random.below(std::uint32_t(size.orders - taken))]);
    open.erase(open.begin(), open.begin() + emptyOrders);

    for (int index : open)
        counts[index] = 1;
    for (int left = size.details - int(open.size()); left > 0; --left) {
        const std::uint32_t slot = random.below(std::uint32_t(open.size()));
        // An order that has every product leaves the draw. The last entry takes its slot, which is
        // cheap and harmless as the order of open does not matter.
        if (++counts[open[slot]] == productCount) {
            open[slot] = open.back();
            open.pop_back();
        }
    }
    return counts;
}

// Shuffles only the first count places of 1..77, so the products are distinct, then sorts them to
// keep details in key order. The count must not exceed productCount.
std::vector<int> pickProducts(int count, Random &random)
{
    std::vector<int> products(productCount);
    std::iota(products.begin(), products.end(), 1);
    for (int taken = 0; taken < count; ++taken)
        std::swap(products[taken], products[taken + random.below(std::uint32_t(productCount - taken))]);
    products.resize(count);
    std::sort(products.begin(), products.end());
    return products;
}

int leadDays(Random &random)
{
    const double roll = random.unit();
    return roll < 0.8 ? 28 : roll < 0.92 ? 14 : 42;
}

// Half the quantities are multiples of five up to 60; the others run from 1 to 130, mostly low: a
// draw of 0.5 gives 33.
int quantity(Random &random)
{
    if (random.chance(0.5))
        return 5 * random.between(1, 12);
    const double skew = random.unit();
    return 1 + int(skew * skew * 130);
}

std::optional<double> discount(Random &random)
{
    static constexpr double offered[] = {0.05, 0.1, 0.15, 0.2, 0.25};
    if (random.chance(0.005))
        return std::nullopt;
    if (random.chance(0.65))
        return 0.0;
    return random.pick(std::span<const double>(offered));
}

}  // namespace

// Members are initialized in the order of their declaration, so m_random must stay declared before
// the members that draw from it.
SampleGenerator::SampleGenerator(SampleSize size, std::uint64_t seed)
    : m_size(size),
      m_random(seed),
      m_customers(inventCustomers(std::max(91, size.orders / 100), m_random)),
      m_prices(inventPrices(m_random)),
      m_detailCounts(allocateDetailCounts(size, m_random)),
      m_daySpan(std::min(size.orders * 4 / 5, maxDaySpan))
{
}

void SampleGenerator::generate(SampleSink &sink)
{
    for (int index = 0; index < m_size.orders; ++index) {
        const Order order = makeOrder(index);
        sink.order(order);
        emitDetails(order, m_detailCounts[index], sink);
    }
}

Date SampleGenerator::orderDateOf(int index) const
{
    // Spreads the orders evenly, oldest first. With 830 orders the span is 664 days: index 0 falls
    // 829 * 664 / 830 = 663 days before the last day, index 829 on it.
    const std::int64_t daysBeforeLast = std::int64_t(m_size.orders - 1 - index) * m_daySpan / std::max(m_size.orders, 1);
    return lastOrderDay - days(daysBeforeLast);
}

Order SampleGenerator::makeOrder(int index)
{
    // Regular customers order far more often than the rest.
    const double loyalty = m_random.unit();
    Order order;
    order.number = firstOrderNumber + index;
    // Squaring favours low indexes: with 91 customers a draw of 0.5 gives index 22. The pointer
    // stays valid because m_customers is not resized after construction.
    order.customer = &m_customers[std::size_t(loyalty * loyalty * double(m_customers.size()))];
    if (!m_random.chance(0.003))
        order.employee = m_random.between(1, 9);
    order.orderDate = orderDateOf(index);
    order.requiredDate = order.orderDate + days(leadDays(m_random));
    const double delay = m_random.unit();
    const Date shipped = order.orderDate + days(1 + int(delay * delay * 34));
    // Shipping takes 1 to 34 days; a date past the last day means the order is still on its way.
    if (shipped <= lastOrderDay)
        order.shippedDate = shipped;
    order.shipVia = m_random.between(1, 3);
    order.freight = roundToCents(1 + std::pow(m_random.unit(), 3) * 900);
    return order;
}

void SampleGenerator::emitDetails(const Order &order, int count, SampleSink &sink)
{
    // The oldest orders were taken before the last price rise.
    const bool oldPrices = order.number - firstOrderNumber < m_size.orders * 2 / 5;
    for (int product : pickProducts(count, m_random)) {
        Detail detail;
        detail.orderNumber = order.number;
        detail.product = product;
        const double price = m_prices[product - 1];
        detail.unitPrice = oldPrices ? roundToCents(price * 0.8) : price;
        detail.quantity = quantity(m_random);
        detail.discount = discount(m_random);
        sink.detail(detail);
    }
}
