/*
 * Invents customers from fixed tables of places, streets and name parts, drawing every choice from
 * the caller's Random. For each customer a country is drawn by weight, then one of its cities; the
 * city and the country's style then shape the address. The set of ids already given out lives for
 * one inventCustomers call, so ids are unique within that call only. All draws share one
 * generator, so adding, removing or moving a draw changes what later ones give for the same seed.
 */
#include "Customers.h"

#include <array>
#include <string_view>
#include <unordered_set>

namespace {

struct District
{
    const char *name;
    const char *postalCode;
};

// Taiwan lets streetAddress add a section and a lane; Plain gives just the street, the house
// number and perhaps a floor.
enum class AddressStyle { Taiwan, Plain };

struct City
{
    const char *name;
    std::span<const District> districts;  // empty: the city has no districts in addresses
    // Must not be empty: streetAddress picks from it unchecked, and pick on an empty span would
    // still read element 0.
    std::span<const char *const> streets;
};

struct Country
{
    const char *name;
    std::span<const City> cities;
    AddressStyle style;
    // Relative to the sum of all weights, which is now 80 + 8 + 6 + 4 + 2 = 100, so each reads as
    // a percentage. pickCountry adds them up itself, so they may change as long as none is
    // negative and the sum is positive.
    int weight;
};

constexpr District taipeiDistricts[] = {
    {"中正區", "100"}, {"大同區", "103"}, {"中山區", "104"}, {"松山區", "105"},
    {"大安區", "106"}, {"萬華區", "108"}, {"信義區", "110"}, {"士林區", "111"},
    {"北投區", "112"}, {"內湖區", "114"}, {"南港區", "115"}, {"文山區", "116"}};
constexpr District newTaipeiDistricts[] = {
    {"板橋區", "220"}, {"汐止區", "221"}, {"新店區", "231"}, {"永和區", "234"}, {"中和區", "235"},
    {"土城區", "236"}, {"三重區", "241"}, {"新莊區", "242"}, {"蘆洲區", "247"}, {"淡水區", "251"}};
constexpr District taoyuanDistricts[] = {
    {"中壢區", "320"}, {"平鎮區", "324"}, {"桃園區", "330"}, {"龜山區", "333"}, {"八德區", "334"}};
constexpr District taichungDistricts[] = {
    {"中區", "400"}, {"東區", "401"}, {"南區", "402"}, {"西區", "403"}, {"北區", "404"},
    {"北屯區", "406"}, {"西屯區", "407"}, {"南屯區", "408"}, {"大里區", "412"}, {"豐原區", "420"}};
constexpr District tainanDistricts[] = {
    {"中西區", "700"}, {"東區", "701"}, {"南區", "702"}, {"北區", "704"}, {"安平區", "708"}, {"永康區", "710"}};
constexpr District kaohsiungDistricts[] = {
    {"新興區", "800"}, {"前金區", "801"}, {"苓雅區", "802"}, {"鹽埕區", "803"}, {"鼓山區", "804"},
    {"前鎮區", "806"}, {"三民區", "807"}, {"左營區", "813"}, {"鳳山區", "830"}};
constexpr District keelungDistricts[] = {{"仁愛區", "200"}, {"信義區", "201"}, {"中正區", "202"}};
constexpr District hsinchuDistricts[] = {{"東區", "300"}, {"北區", "300"}, {"香山區", "300"}};
// A null postal code is handed on as it is: the customer has a region but no postal code, and
// ServerWriter writes NULL for it.
constexpr District hongKongDistricts[] = {
    {"中西區", nullptr}, {"灣仔區", nullptr}, {"東區", nullptr}, {"油尖旺區", nullptr},
    {"深水埗區", nullptr}, {"九龍城區", nullptr}, {"觀塘區", nullptr}, {"沙田區", nullptr}};
constexpr District macauDistricts[] = {{"花地瑪堂區", nullptr}, {"大堂區", nullptr}, {"風順堂區", nullptr}};
constexpr District shanghaiDistricts[] = {{"黃浦區", "200001"}, {"浦東新區", "200120"}, {"徐匯區", "200030"}};
constexpr District beijingDistricts[] = {{"朝陽區", "100020"}, {"海淀區", "100080"}, {"東城區", "100010"}};
constexpr District guangzhouDistricts[] = {{"天河區", "510620"}, {"越秀區", "510030"}};
constexpr District xiamenDistricts[] = {{"思明區", "361001"}, {"湖里區", "361006"}};

constexpr const char *taiwanStreets[] = {
    "中山路", "中正路", "民生路", "民族路", "民權路", "復興路", "和平路", "建國路",
    "信義路", "仁愛路", "忠孝路", "光復路", "成功路", "自由路", "博愛路", "文化路",
    "中華路", "林森路", "南京路", "八德路", "大同路", "公園路", "公益路", "五福路"};
constexpr const char *hongKongStreets[] = {"彌敦道", "軒尼詩道", "德輔道中", "皇后大道中", "英皇道", "太子道西"};
constexpr const char *macauStreets[] = {"新馬路", "南灣大馬路", "高士德大馬路"};
constexpr const char *mainlandStreets[] = {"南京西路", "淮海中路", "長安街", "中關村大街", "天河路", "中山北路"};
constexpr const char *singaporeStreets[] = {"烏節路", "武吉知馬路", "實龍崗路", "維多利亞街"};

constexpr City taiwanCities[] = {
    {"台北市", taipeiDistricts, taiwanStreets},       {"新北市", newTaipeiDistricts, taiwanStreets},
    {"桃園市", taoyuanDistricts, taiwanStreets},      {"台中市", taichungDistricts, taiwanStreets},
    {"台南市", tainanDistricts, taiwanStreets},       {"高雄市", kaohsiungDistricts, taiwanStreets},
    {"基隆市", keelungDistricts, taiwanStreets},      {"新竹市", hsinchuDistricts, taiwanStreets}};
constexpr City hongKongCities[] = {{"香港", hongKongDistricts, hongKongStreets}};
constexpr City macauCities[] = {{"澳門", macauDistricts, macauStreets}};
constexpr City mainlandCities[] = {
    {"上海市", shanghaiDistricts, mainlandStreets}, {"北京市", beijingDistricts, mainlandStreets},
    {"廣州市", guangzhouDistricts, mainlandStreets}, {"廈門市", xiamenDistricts, mainlandStreets}};
constexpr City singaporeCities[] = {{"新加坡", {}, singaporeStreets}};

constexpr Country countries[] = {
    {"台灣", taiwanCities, AddressStyle::Taiwan, 80}, {"香港", hongKongCities, AddressStyle::Plain, 8},
    {"中國大陸", mainlandCities, AddressStyle::Plain, 6}, {"新加坡", singaporeCities, AddressStyle::Plain, 4},
    {"澳門", macauCities, AddressStyle::Plain, 2}};

constexpr const char *surnames[] = {
    "陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊", "許", "鄭", "謝", "郭", "洪",
    "曾", "邱", "廖", "賴", "周", "徐", "蘇", "葉", "莊", "呂", "江", "何", "蕭", "羅", "高"};
constexpr const char *givenNameParts[] = {
    "志", "明", "俊", "傑", "建", "宏", "文", "雅", "婷", "怡", "君", "淑", "芬", "美", "玲", "家",
    "豪", "偉", "嘉", "欣", "佳", "慧", "秀", "英", "國", "華", "信", "育", "承", "翰", "宇", "軒",
    "柏", "廷", "冠", "宜", "庭", "詩", "涵", "子"};
constexpr const char *brandParts[] = {
    "永", "興", "大", "福", "華", "泰", "金", "嘉", "順", "和", "昌", "隆", "信", "義", "新",
    "光", "益", "豐", "源", "德", "東", "勝", "成", "聯", "合", "億", "祥", "鴻", "恆", "茂"};
constexpr const char *trades[] = {"貿易", "食品", "企業", "實業", "百貨", "餐飲", "超市", "國際", "行銷", "物流"};
// 有限公司 stands here twice on purpose of its odds: it comes up in two of four draws, the other forms
// in one each.
constexpr const char *companyForms[] = {"有限公司", "股份有限公司", "有限公司", "商行"};
constexpr const char *sections[] = {"一段", "二段", "三段", "四段", "五段"};

// pick cannot deduce its element type from a plain array, so this wraps the table in a span of the
// right length.
template <typename T, std::size_t N>
std::span<const T> all(const T (&items)[N])
{
    return std::span<const T>(items, N);
}

// Subtracts weights from a roll in 1..total until it reaches zero or less. A roll of 85 leaves 5
// after 台灣 and -3 after 香港, so 香港 is taken; rolls 1 to 80 give 台灣.
const Country &pickCountry(Random &random)
{
    int total = 0;
    for (const Country &country : countries)
        total += country.weight;
    int roll = random.between(1, total);
    for (const Country &country : countries) {
        roll -= country.weight;
        if (roll <= 0)
            return country;
    }
    // Not reached with the weights above, because the roll never exceeds their sum; it gives the
    // function a value on every path.
    return countries[0];
}

// The two given-name parts are drawn independently, so the same character may come twice.
std::string personName(Random &random)
{
    return std::string(random.pick(all(surnames))) + random.pick(all(givenNameParts)) +
           random.pick(all(givenNameParts));
}

std::string companyName(Random &random)
{
    const char *first = random.pick(all(brandParts));
    const char *second = first;
    // Draws again until the two parts differ. The comparison is of text, not of pointers, and the
    // loop needs at least two different entries in brandParts to end.
    while (std::string_view(second) == first)
        second = random.pick(all(brandParts));
    return std::string(first) + second + random.pick(all(trades)) + random.pick(all(companyForms));
}

// Goes from the large part to the small: street, section, lane, house number, floor, as in
// 中山路二段15巷120號3樓. The style is tested before the chance, so a Plain address makes no draw for the
// section or lane.
std::string streetAddress(const City &city, AddressStyle style, Random &random)
{
    std::string address = random.pick(city.streets);
    if (style == AddressStyle::Taiwan && random.chance(0.4))
        address += random.pick(all(sections));
    if (style == AddressStyle::Taiwan && random.chance(0.2))
        address += std::to_string(random.between(1, 300)) + "巷";
    address += std::to_string(random.between(1, 399)) + "號";
    if (random.chance(0.5))
        address += std::to_string(random.between(1, 15)) + "樓";
    return address;
}

// Draws five letters until the set accepts them; insert reports false for an id already taken.
// There are 26^5 = 11,881,376 ids, and the loop ends only while one is still free.
std::string customerId(Random &random, std::unordered_set<std::string> &taken)
{
    for (;;) {
        std::string id;
        for (int letter = 0; letter < 5; ++letter)
            id += char('A' + random.below(26));
        if (taken.insert(id).second)
            return id;
    }
}

Customer inventCustomer(Random &random, std::unordered_set<std::string> &takenIds)
{
    const Country &country = pickCountry(random);
    const City &city = random.pick(country.cities);
    Customer customer;
    customer.id = customerId(random, takenIds);
    customer.consignee = random.chance(0.2) ? personName(random) : companyName(random);
    customer.address = streetAddress(city, country.style, random);
    customer.city = city.name;
    customer.country = country.name;
    // Region and postal code come from the same district, so they belong together. A city without
    // districts, such as 新加坡, leaves both null.
    if (!city.districts.empty()) {
        const District &district = random.pick(city.districts);
        customer.region = district.name;
        customer.postalCode = district.postalCode;
    }
    return customer;
}

}  // namespace

std::vector<Customer> inventCustomers(int count, Random &random)
{
    std::unordered_set<std::string> takenIds;
    std::vector<Customer> customers;
    // The count must not be negative: converted to an unsigned size it would be huge, and reserve
    // would throw.
    customers.reserve(count);
    for (int index = 0; index < count; ++index)
        customers.push_back(inventCustomer(random, takenIds));
    return customers;
}
