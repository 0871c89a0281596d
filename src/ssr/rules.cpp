#include "rules.h"

#include "log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <fstream>
#include <sstream>

namespace pelarin::ssr {

namespace {

// Mainland top-level domains and the large domestic services whose names end
// elsewhere. Suffixes of our own choosing; a name under one goes direct
// without a look-up.
constexpr std::string_view mainlandList[] = {
    // country code, and 中国 / 中國 / 公益 / 政务 in punycode
    "cn",
    "xn--fiqs8s",
    "xn--fiqz9s",
    "xn--55qw42g",
    "xn--zfr164b",
    // search, portals, news
    "baidu.com",
    "bdstatic.com",
    "bdimg.com",
    "baidustatic.com",
    "bcebos.com",
    "baidupcs.com",
    "sogou.com",
    "so.com",
    "360.com",
    "sina.com",
    "sinaimg.com",
    "weibo.com",
    "weibocdn.com",
    "sohu.com",
    "ifeng.com",
    "163.com",
    "126.com",
    "126.net",
    "127.net",
    "netease.com",
    "163yun.com",
    "ydstatic.com",
    "youdao.com",
    "xinhuanet.com",
    "people.com.cn",
    "cctv.com",
    "chinadaily.com.cn",
    "thepaper.cn",
    "toutiao.com",
    "toutiaoimg.com",
    "zhihu.com",
    "zhimg.com",
    "douban.com",
    "doubanio.com",
    "jianshu.com",
    "csdn.net",
    "cnblogs.com",
    "oschina.net",
    "gitee.com",
    "segmentfault.com",
    "36kr.com",
    "huxiu.com",
    // Tencent
    "qq.com",
    "gtimg.com",
    "qpic.cn",
    "qlogo.cn",
    "tencent.com",
    "tencent-cloud.com",
    "myqcloud.com",
    "tencentcs.com",
    "weixin.com",
    "wechat.com",
    "weixinbridge.com",
    "servicewechat.com",
    "idqqimg.com",
    // Alibaba and Ant
    "taobao.com",
    "tmall.com",
    "alicdn.com",
    "alibaba-inc.com",
    "aliyun.com",
    "aliyuncs.com",
    "alipay.com",
    "alipayobjects.com",
    "alimama.com",
    "tbcdn.com",
    "1688.com",
    "amap.com",
    "autonavi.com",
    "ele.me",
    "dingtalk.com",
    "youku.com",
    "ykimg.com",
    "tudou.com",
    "uc.cn",
    "ucweb.com",
    "xiami.com",
    // ByteDance, Kuaishou
    "douyin.com",
    "douyinpic.com",
    "douyinvod.com",
    "douyincdn.com",
    "bytedance.com",
    "byteimg.com",
    "bytecdn.cn",
    "pstatp.com",
    "snssdk.com",
    "ixigua.com",
    "feishu.cn",
    "kuaishou.com",
    "gifshow.com",
    "yximgs.com",
    // video, music, reading
    "bilibili.com",
    "hdslb.com",
    "bilivideo.com",
    "biliapi.net",
    "acgvideo.com",
    "iqiyi.com",
    "iqiyipic.com",
    "qy.net",
    "mgtv.com",
    "hitv.com",
    "pptv.com",
    "le.com",
    "huya.com",
    "douyu.com",
    "kugou.com",
    "kuwo.cn",
    "ximalaya.com",
    "qidian.com",
    "xiaohongshu.com",
    "xhscdn.com",
    // shopping, travel, services
    "jd.com",
    "360buyimg.com",
    "jdcloud.com",
    "pinduoduo.com",
    "yangkeduo.com",
    "pddpic.com",
    "meituan.com",
    "meituan.net",
    "dianping.com",
    "suning.com",
    "vip.com",
    "vipshop.com",
    "dangdang.com",
    "ctrip.com",
    "trip.com",
    "qunar.com",
    "fliggy.com",
    "12306.cn",
    "didiglobal.com",
    "xiaojukeji.com",
    "58.com",
    "ganji.com",
    "anjuke.com",
    "lianjia.com",
    "ke.com",
    "zhaopin.com",
    "51job.com",
    "unionpay.com",
    "95516.com",
    "icbc.com.cn",
    "ccb.com",
    "boc.cn",
    "abchina.com",
    "cmbchina.com",
    "bankcomm.com",
    // devices, clouds, networks
    "mi.com",
    "xiaomi.com",
    "xiaomi.net",
    "miui.com",
    "huawei.com",
    "huaweicloud.com",
    "hicloud.com",
    "vmall.com",
    "oppo.com",
    "heytap.com",
    "vivo.com.cn",
    "lenovo.com.cn",
    "chinamobile.com",
    "10086.cn",
    "189.cn",
    "chinaunicom.com",
    "10010.com",
    "chinatelecom.com.cn",
    "qiniu.com",
    "qiniucdn.com",
    "qbox.me",
    "upaiyun.com",
    "ksyun.com",
    "wangsu.com",
    "chinacache.com",
    "xunlei.com",
    "wps.cn",
    "wps.com",
    "kingsoft.com",
    "mihoyo.com",
    "miyoushe.com",
    "netease.im",
};

// Names that exist only on the local network, beside single labels.
constexpr std::string_view localSuffixes[] = {"local", "localhost", "home.arpa", "internal", "lan"};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The label compare of SuffixSet: ASCII case folded, so that it agrees with
// the stored lower-case labels' order.
int compareLabel(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = lower(a[i]);
        const char y = lower(b[i]);
        if (x != y) {
            return (unsigned char)x < (unsigned char)y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// A name's text without one trailing dot; empty if it has an empty label or
// a character that no host name has.
std::string_view hostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') {
        return {};
    }
    char previous = 0;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok || (c == '.' && previous == '.')) {
            return {};
        }
        previous = c;
    }
    return name;
}

bool parseAddress(std::string_view text, asio::ip::address& out)
{
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty() || text.size() > 64) {
        return false;
    }
    // Most hosts are names: an address ends in a digit, or is IPv6.
    const char last = text.back();
    if (!(last >= '0' && last <= '9') && text.find(':') == std::string_view::npos) {
        return false;
    }
    // inet_pton on a copy: no allocation, and no IPv6 attempt for IPv4.
    char copy[65];
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    if (text.find(':') == std::string_view::npos) {
        in_addr v4{};
        if (inet_pton(AF_INET, copy, &v4) != 1) {
            return false;
        }
        out = asio::ip::address_v4(ntohl(v4.s_addr));
        return true;
    }
    if (text.find('%') == std::string_view::npos) {
        in6_addr v6{};
        if (inet_pton(AF_INET6, copy, &v6) != 1) {
            return false;
        }
        asio::ip::address_v6::bytes_type bytes;
        std::copy(v6.s6_addr, v6.s6_addr + 16, bytes.begin());
        out = asio::ip::address_v6(bytes);
        return true;
    }
    std::error_code ec; // with a scope ("fe80::1%eth0")
    out = asio::ip::make_address(copy, ec);
    return !ec;
}

asio::ip::address unmapped(const asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

std::array<std::uint8_t, 16> mappedBytes(const asio::ip::address& a)
{
    if (a.is_v4()) {
        return asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes();
    }
    return a.to_v6().to_bytes();
}

bool inPrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& base,
              unsigned prefix)
{
    for (unsigned i = 0; i < 16 && prefix > 0; ++i, prefix = prefix >= 8 ? prefix - 8 : 0) {
        const std::uint8_t mask = prefix >= 8 ? 0xff : std::uint8_t(0xff << (8 - prefix));
        if ((a[i] & mask) != (base[i] & mask)) {
            return false;
        }
    }
    return true;
}

// "a.b.c.d/n", "x::/n" or a bare address, as v4-mapped bytes and a prefix over 128 bits.
bool parseCidr(std::string_view text, std::array<std::uint8_t, 16>& base, unsigned& prefix)
{
    const std::size_t slash = text.find('/');
    asio::ip::address a;
    if (!parseAddress(text.substr(0, slash), a)) {
        return false;
    }
    const unsigned width = a.is_v4() ? 32 : 128;
    prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || prefix > width) {
            return false;
        }
    }
    base = mappedBytes(a);
    if (a.is_v4()) {
        prefix += 96;
    }
    return true;
}

struct SpecialRange {
    std::array<std::uint8_t, 16> base;
    unsigned prefix;
};

// Loopback, private, shared, link-local, documentation, benchmarking,
// multicast and reserved blocks of both families: never the node's business.
const std::vector<SpecialRange>& specialRanges()
{
    static const std::vector<SpecialRange> ranges = [] {
        std::vector<SpecialRange> out;
        for (const char* text :
             {"0.0.0.0/8",       "10.0.0.0/8",     "100.64.0.0/10", "127.0.0.0/8",    "169.254.0.0/16",
              "172.16.0.0/12",   "192.0.0.0/24",   "192.0.2.0/24",  "192.168.0.0/16", "198.18.0.0/15",
              "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4",   "240.0.0.0/4",    "::/127",
              "100::/64",        "2001:db8::/32",  "fc00::/7",      "fe80::/10",      "fec0::/10",
              "ff00::/8"}) {
            SpecialRange r{};
            parseCidr(text, r.base, r.prefix);
            out.push_back(r);
        }
        return out;
    }();
    return ranges;
}

bool isLocalName(std::string_view name)
{
    if (name.find('.') == std::string_view::npos) {
        return true;
    }
    for (const std::string_view suffix : localSuffixes) {
        if (name.size() > suffix.size() && name[name.size() - suffix.size() - 1] == '.' &&
            compareLabel(name.substr(name.size() - suffix.size()), suffix) == 0) {
            return true;
        }
    }
    return false;
}

std::string readFile(const std::string& path, bool& found)
{
    std::ifstream in(path, std::ios::binary);
    found = bool(in);
    std::ostringstream text;
    if (found) {
        text << in.rdbuf();
    }
    return text.str();
}

std::string quoted(std::string_view line)
{
    std::string out(line.substr(0, 80));
    for (char& c : out) {
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f) {
            c = '?';
        }
    }
    return "\"" + out + (line.size() > 80 ? "...\"" : "\"");
}

} // namespace

bool parseLiteral(std::string_view host, asio::ip::address& out)
{
    if (!parseAddress(host, out)) {
        return false;
    }
    out = unmapped(out);
    return true;
}

bool parseMode(std::string_view text, Mode& out)
{
    if (text == "smart") {
        out = Mode::smart;
    } else if (text == "global") {
        out = Mode::global;
    } else {
        return false;
    }
    return true;
}

RangeSet::V6 RangeSet::toV6(const asio::ip::address_v6& a)
{
    const auto bytes = a.to_bytes();
    V6 v;
    for (int i = 0; i < 8; ++i) {
        v.high = (v.high << 8) | bytes[i];
        v.low = (v.low << 8) | bytes[8 + i];
    }
    return v;
}

bool RangeSet::add(const asio::ip::address& firstIn, const asio::ip::address& lastIn)
{
    const asio::ip::address first = unmapped(firstIn);
    const asio::ip::address last = unmapped(lastIn);
    if (first.is_v4() && last.is_v4() && first.to_v4().to_uint() <= last.to_v4().to_uint()) {
        m_v4.emplace_back(first.to_v4().to_uint(), last.to_v4().to_uint());
        return true;
    }
    if (first.is_v6() && last.is_v6() && toV6(first.to_v6()) <= toV6(last.to_v6())) {
        m_v6.emplace_back(toV6(first.to_v6()), toV6(last.to_v6()));
        return true;
    }
    return false;
}

namespace {

template <class T, class Next> void sortAndMerge(std::vector<std::pair<T, T>>& ranges, Next next)
{
    std::sort(ranges.begin(), ranges.end());
    std::size_t out = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (out > 0 &&
            (ranges[i].first <= ranges[out - 1].second || ranges[i].first == next(ranges[out - 1].second))) {
            ranges[out - 1].second = std::max(ranges[out - 1].second, ranges[i].second);
        } else {
            ranges[out++] = ranges[i];
        }
    }
    ranges.resize(out);
    ranges.shrink_to_fit();
}

template <class T> bool inRanges(const std::vector<std::pair<T, T>>& ranges, const T& value)
{
    // The last range that starts at or before value.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), value,
                               [](const T& v, const std::pair<T, T>& r) { return v < r.first; });
    return it != ranges.begin() && value <= std::prev(it)->second;
}

} // namespace

void RangeSet::finish()
{
    sortAndMerge(m_v4, [](std::uint32_t v) { return v + 1; });
    sortAndMerge(m_v6, [](V6 v) {
        return v.low == ~std::uint64_t(0) ? V6{v.high + 1, 0} : V6{v.high, v.low + 1};
    });
}

bool RangeSet::contains(const asio::ip::address& in) const
{
    const asio::ip::address a = unmapped(in);
    return a.is_v4() ? inRanges(m_v4, a.to_v4().to_uint()) : inRanges(m_v6, toV6(a.to_v6()));
}

void RangeSet::clear()
{
    m_v4.clear();
    m_v6.clear();
}

void SuffixSet::add(std::string_view suffix, Path path)
{
    std::uint32_t node = 0;
    while (!suffix.empty()) {
        const std::size_t dot = suffix.rfind('.');
        const std::string_view label = dot == std::string_view::npos ? suffix : suffix.substr(dot + 1);
        suffix = dot == std::string_view::npos ? std::string_view() : suffix.substr(0, dot);
        auto& children = m_nodes[node].children;
        auto it =
            std::lower_bound(children.begin(), children.end(), label,
                             [](const auto& c, std::string_view l) { return compareLabel(c.first, l) < 0; });
        if (it != children.end() && compareLabel(it->first, label) == 0) {
            node = it->second;
            continue;
        }
        const auto child = std::uint32_t(m_nodes.size());
        std::string text(label);
        std::transform(text.begin(), text.end(), text.begin(), lower);
        children.insert(it, {std::move(text), child});
        m_nodes.emplace_back(); // invalidates children: nothing of it is used after this
        node = child;
    }
    if (node != 0) {
        m_count += m_nodes[node].end ? 0 : 1;
        m_nodes[node].end = true;
        m_nodes[node].path = path;
    }
}

bool SuffixSet::match(std::string_view name, Path& path) const
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    bool found = false;
    std::uint32_t node = 0;
    while (!name.empty()) {
        const std::size_t dot = name.rfind('.');
        const std::string_view label = dot == std::string_view::npos ? name : name.substr(dot + 1);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
        const auto& children = m_nodes[node].children;
        auto it =
            std::lower_bound(children.begin(), children.end(), label,
                             [](const auto& c, std::string_view l) { return compareLabel(c.first, l) < 0; });
        if (it == children.end() || compareLabel(it->first, label) != 0) {
            break;
        }
        node = it->second;
        if (m_nodes[node].end) {
            found = true;
            path = m_nodes[node].path;
        }
    }
    return found;
}

const SuffixSet& mainlandSuffixes()
{
    static const SuffixSet set = [] {
        SuffixSet s;
        for (const std::string_view suffix : mainlandList) {
            s.add(suffix, Path::direct);
        }
        return s;
    }();
    return set;
}

Rules Rules::load(const std::string& rangesPath, const std::string& overridesPath)
{
    Rules rules;
    bool found = false;
    const std::string ranges = readFile(rangesPath, found);
    if (!found) {
        log(LogLevel::warn, "rules: no range file " + rangesPath + "; no address counts as mainland");
    } else {
        rules.loadRanges(ranges, rangesPath);
    }
    if (overridesPath.empty()) {
        return rules;
    }
    const std::string overrides = readFile(overridesPath, found);
    if (!found) {
        log(LogLevel::info, "rules: no override file " + overridesPath);
    } else {
        rules.loadOverrides(overrides, overridesPath);
    }
    return rules;
}

bool Rules::loadRanges(std::string_view text, std::string_view name)
{
    m_ranges.clear();
    const auto refuse = [&](std::size_t line, const std::string& why) {
        m_ranges.clear();
        log(LogLevel::warn, "rules: " + std::string(name) + (line ? " line " + std::to_string(line) : "") +
                                " " + why + "; no address counts as mainland");
        return false;
    };
    std::size_t lineNumber = 0;
    std::size_t count = 0;
    bool ended = false;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            return refuse(lineNumber + 1, "is cut off");
        }
        const std::string_view line = trim(text.substr(0, newline));
        text.remove_prefix(newline + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (ended) {
            return refuse(lineNumber, "follows the end line");
        }
        if (line.rfind("end ", 0) == 0) {
            const std::string_view digits = line.substr(4);
            std::size_t declared = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), declared);
            if (ec != std::errc() || end != digits.data() + digits.size() || declared != count) {
                return refuse(lineNumber,
                              "counts " + std::string(digits) + " ranges, not " + std::to_string(count));
            }
            ended = true;
            continue;
        }
        const std::size_t dash = line.find('-');
        asio::ip::address first;
        asio::ip::address last;
        if (dash == std::string_view::npos || !parseAddress(line.substr(0, dash), first) ||
            !parseAddress(line.substr(dash + 1), last) || !m_ranges.add(first, last)) {
            return refuse(lineNumber, "is not a range: " + quoted(line));
        }
        ++count;
    }
    if (!ended) {
        return refuse(0, "has no end line (cut off?)");
    }
    m_ranges.finish();
    log(LogLevel::debug,
        "rules: " + std::to_string(m_ranges.size()) + " mainland ranges from " + std::string(name));
    return true;
}

void Rules::loadOverrides(std::string_view text, std::string_view name)
{
    if (text.size() > std::size_t(1024) * 1024 || text.find('\0') != std::string_view::npos) {
        log(LogLevel::warn,
            "rules: " + std::string(name) + " is not a text file of override lines; none apply");
        return;
    }
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::size_t space = line.find_first_of(" \t");
        const std::string_view verb = line.substr(0, space);
        std::string_view target =
            space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
        Path path = Path::node;
        const bool verbOk = verb == "direct" || verb == "proxy";
        path = verb == "direct" ? Path::direct : Path::node;
        Cidr cidr;
        if (verbOk && parseCidr(target, cidr.base, cidr.prefix)) {
            cidr.path = path;
            m_cidrs.push_back(cidr);
            continue;
        }
        if (target.rfind("*.", 0) == 0) {
            target.remove_prefix(2);
        } else if (target.rfind('.', 0) == 0) {
            target.remove_prefix(1);
        }
        const std::string_view host = hostName(target);
        if (!verbOk || host.empty() || host.find_first_of(" \t") != std::string_view::npos) {
            log(LogLevel::warn, "rules: " + std::string(name) + " line " + std::to_string(lineNumber) +
                                    " skipped: " + quoted(line));
            continue;
        }
        m_names.add(host, path);
    }
}

Decision Rules::decide(std::string_view host) const
{
    asio::ip::address address;
    if (parseAddress(host, address)) {
        return decide(address);
    }
    const std::string_view name = hostName(host);
    if (name.empty()) {
        return {Path::node, Reason::none};
    }
    if (isLocalName(name)) {
        return {Path::direct, Reason::local};
    }
    Path path = Path::node;
    if (m_names.match(name, path)) {
        return {path, Reason::override};
    }
    if (mainlandSuffixes().match(name, path)) {
        return {Path::direct, Reason::list};
    }
    return {Path::node, Reason::lookUp};
}

namespace {

// The IPv4 blocks as masks, for the common case.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& specialV4()
{
    static const std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks = [] {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const SpecialRange& r : specialRanges()) {
            if (r.prefix >= 96 && inPrefix(r.base, mappedBytes(asio::ip::address_v4()), 96)) {
                const std::uint32_t mask = r.prefix == 96 ? 0 : ~std::uint32_t(0) << (128 - r.prefix);
                const std::uint32_t base = std::uint32_t(r.base[12]) << 24 | std::uint32_t(r.base[13]) << 16 |
                                           std::uint32_t(r.base[14]) << 8 | r.base[15];
                out.emplace_back(base & mask, mask);
            }
        }
        return out;
    }();
    return blocks;
}

// a: not v4-mapped.
bool isSpecial(const asio::ip::address& a)
{
    if (a.is_v4()) {
        const std::uint32_t v = a.to_v4().to_uint();
        return std::any_of(specialV4().begin(), specialV4().end(),
                           [v](const auto& b) { return (v & b.second) == b.first; });
    }
    const auto bytes = a.to_v6().to_bytes();
    return std::any_of(specialRanges().begin(), specialRanges().end(),
                       [&](const SpecialRange& r) { return inPrefix(bytes, r.base, r.prefix); });
}

} // namespace

Decision Rules::decide(const asio::ip::address& address) const
{
    if (isSpecial(unmapped(address))) {
        return {Path::direct, Reason::local};
    }
    return decideLookedUp(address);
}

Decision Rules::decideLookedUp(const asio::ip::address& address) const
{
    const asio::ip::address a = unmapped(address);
    const auto bytes = m_cidrs.empty() ? std::array<std::uint8_t, 16>{} : mappedBytes(a);
    const Cidr* best = nullptr;
    for (const Cidr& c : m_cidrs) {
        if ((!best || c.prefix >= best->prefix) && inPrefix(bytes, c.base, c.prefix)) {
            best = &c;
        }
    }
    if (best) {
        return {best->path, Reason::override};
    }
    if (m_ranges.contains(a)) {
        return {Path::direct, Reason::range};
    }
    if (isSpecial(a)) {
        return {Path::direct, Reason::local};
    }
    return {Path::node, Reason::none};
}

} // namespace pelarin::ssr
