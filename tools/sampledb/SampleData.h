#pragma once

#include "Random.h"
#include "SampleSize.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Date = std::chrono::sys_days;

// Where a customer takes delivery; region and postal code are absent
// where the country's addresses have none.
struct Customer
{
    std::string id;  // five capital letters
    std::string consignee;
    std::string address;
    const char *city = nullptr;
    const char *region = nullptr;
    const char *postalCode = nullptr;
    const char *country = nullptr;
};

struct Order
{
    int number = 0;
    const Customer *customer = nullptr;
    std::optional<int> employee;
    Date orderDate;
    Date requiredDate;
    std::optional<Date> shippedDate;  // absent until shipped
    int shipVia = 1;
    double freight = 0;
};

struct Detail
{
    int orderNumber = 0;
    int product = 0;
    double unitPrice = 0;
    int quantity = 0;
    std::optional<double> discount;
};

// Receives the sample in key order: each order, then its details.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    virtual void order(const Order &order) = 0;
    virtual void detail(const Detail &detail) = 0;
};

// Invents a shop's orders: customers in Taiwan and nearby, a product list,
// dates over a few years. The same size and seed give the same rows.
class SampleGenerator
{
public:
    SampleGenerator(SampleSize size, std::uint64_t seed);
    void generate(SampleSink &sink);

private:
    Order makeOrder(int index);
    void emitDetails(const Order &order, int count, SampleSink &sink);
    Date orderDateOf(int index) const;

    SampleSize m_size;
    Random m_random;
    std::vector<Customer> m_customers;
    std::vector<double> m_prices;
    std::vector<std::uint8_t> m_detailCounts;
    int m_daySpan = 0;
};
