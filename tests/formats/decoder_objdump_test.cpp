// Every word of the compiled test guests (and of an encoding sweep) decodes to what objdump
// prints for it: the same operation, registers, immediates and targets. Words on which the two
// knowingly differ are accepted only through the named rules in kDivergences.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/instruction.hpp"
#include "objdump_listing.hpp"

using namespace velko3::formats;
using namespace velko3::test;

namespace {

// An instruction as objdump prints it with -M no-aliases and numeric names: the mnemonic and
// the operands, registers as "$n", numbers in decimal, memory operands as "offset($n)".
struct Form {
    std::string mnemonic;
    std::vector<std::string> operands;
    // Operands are compared as text and in order, so both sides must spell a number the same way;
    // that is why objdump's numbers are brought to decimal first.
    bool operator==(const Form&) const = default;
};

std::string reg(u32 n) { return "$" + std::to_string(n); }
std::string num(long long v) { return std::to_string(v); }
// The offset keeps its sign and no blank is put before the parenthesis: -24 and 29 give
// "-24($29)".
std::string mem(s16 offset, u32 base) { return num(offset) + "(" + reg(base) + ")"; }

// objdump writes numbers in hex ("0x1f", "-0x8") or decimal ("-24"); normalise to decimal.
std::string normalise_number(const std::string& text) {
    // The sign comes off first so that the hex prefix can be seen: "-0x8" leaves "0x8", stoll
    // reads "8" in base 16, and the result is "-8".
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const bool hex = digits.rfind("0x", 0) == 0;
    // A bare "-" or "0x" has no digits and would make stoll throw, so such text is returned as it
    // stands.
    if (digits.empty() || (hex && digits.size() == 2)) return text;
    std::size_t used = 0;
    const long long v = std::stoll(hex ? digits.substr(2) : digits, &used, hex ? 16 : 10);
    // used is the number of characters stoll consumed. Text that merely begins with a number, such
    // as "12ab" with 2 of 4 used, is returned unchanged.
    if (used != digits.size() - (hex ? 2 : 0)) return text;
    return num(negative ? -v : v);
}

std::string normalise_operand(const std::string& text) {
    if (text.empty() || text[0] == '$') return text;
    const auto paren = text.find('(');
    // Only the part before the parenthesis is converted, so "0x10($4)" becomes "16($4)". With
    // nothing before it, the empty offset stays empty.
    if (paren != std::string::npos) return normalise_number(text.substr(0, paren)) + text.substr(paren);
    if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) return normalise_number(text);
    return text;
}

Form objdump_form(const ObjdumpLine& line) {
    Form f{line.mnemonic, {}};
    for (const std::string& op : line.operands) f.operands.push_back(normalise_operand(op));
    return f;
}

// What objdump prints for a word that decodes to `in`.
Form expected_form(const Instruction& in) {
    const std::string m = mnemonic(in.op);
    // There is no default label: an Opcode without a case ends at the .word return below, and a
    // compiler that warns about unhandled enumerators will point here when one is added.
    switch (in.op) {
    // With no-aliases objdump shows a nop as the shift it is encoded as.
    case Opcode::nop: return {"sll", {reg(0), reg(0), num(0)}};
    case Opcode::sll: case Opcode::srl: case Opcode::sra:
        return {m, {reg(in.rd), reg(in.rt), num(in.shamt)}};
    case Opcode::sllv: case Opcode::srlv: case Opcode::srav:
        return {m, {reg(in.rd), reg(in.rt), reg(in.rs)}};
    case Opcode::jr: return {m, {reg(in.rs)}};
    case Opcode::jalr:
        // Register 31 is the implied link register, so objdump leaves it out and prints only the
        // register jumped to.
        if (in.rd == 31) return {m, {reg(in.rs)}};
        return {m, {reg(in.rd), reg(in.rs)}};
    case Opcode::syscall: case Opcode::break_: case Opcode::rfe: return {m, {}};
    case Opcode::mfhi: case Opcode::mflo: return {m, {reg(in.rd)}};
    case Opcode::mthi: case Opcode::mtlo: return {m, {reg(in.rs)}};
    case Opcode::mult: case Opcode::multu: return {m, {reg(in.rs), reg(in.rt)}};
    // objdump prints a leading $0 for the divides but not for the multiplies above. The results go
    // to HI and LO, so no general register is named as their destination.
    case Opcode::div: case Opcode::divu: return {m, {reg(0), reg(in.rs), reg(in.rt)}};
    case Opcode::sub: case Opcode::subu:
        // objdump names a subtraction from $0 neg/negu even with no-aliases.
        if (in.rs == 0) return {in.op == Opcode::sub ? "neg" : "negu", {reg(in.rd), reg(in.rt)}};
        return {m, {reg(in.rd), reg(in.rs), reg(in.rt)}};
    case Opcode::add: case Opcode::addu: case Opcode::and_:
    case Opcode::or_: case Opcode::xor_: case Opcode::nor: case Opcode::slt: case Opcode::sltu:
        return {m, {reg(in.rd), reg(in.rs), reg(in.rt)}};
    case Opcode::bltz: case Opcode::bgez: case Opcode::bltzal: case Opcode::bgezal:
    case Opcode::blez: case Opcode::bgtz:
        // Branch and jump targets are compared as absolute addresses, which is why each word has
        // to be decoded with the address it is listed at.
        return {m, {reg(in.rs), num(in.branch_target())}};
    case Opcode::j: case Opcode::jal: return {m, {num(in.jump_target())}};
    case Opcode::beq: case Opcode::bne: return {m, {reg(in.rs), reg(in.rt), num(in.branch_target())}};
    case Opcode::addi: case Opcode::addiu: case Opcode::slti: case Opcode::sltiu:
        // sltiu takes the sign-extended immediate as well: a field of 0xFFFF prints as -1 here,
        // but as 65535 for the logical operations below.
        return {m, {reg(in.rt), reg(in.rs), num(in.simm)}};
    case Opcode::andi: case Opcode::ori: case Opcode::xori:
        return {m, {reg(in.rt), reg(in.rs), num(in.imm)}};
    case Opcode::lui: return {m, {reg(in.rt), num(in.imm)}};
    case Opcode::lb: case Opcode::lh: case Opcode::lwl: case Opcode::lw: case Opcode::lbu:
    case Opcode::lhu: case Opcode::lwr: case Opcode::sb: case Opcode::sh: case Opcode::swl:
    case Opcode::sw: case Opcode::swr: case Opcode::lwc2: case Opcode::swc2:
        return {m, {reg(in.rt), mem(in.simm, in.rs)}};
    case Opcode::mfc0: case Opcode::mtc0: case Opcode::mfc2: case Opcode::cfc2: case Opcode::mtc2:
    case Opcode::ctc2:
        return {m, {reg(in.rt), reg(in.rd)}};
    case Opcode::cop2: return {"c2", {num(in.gte_command)}};
    case Opcode::invalid: break;
    }
    return {".word", {num(in.word)}};
}

u32 primary(u32 word) { return word >> 26; }

// Bits that the R3000 encoding of `op` requires to be zero and that our decoder does not test;
// objdump refuses the word when one of them is set.
u32 must_be_zero_bits(Opcode op) {
    // The masks are made of whole fields: rs is bits 25 to 21, rt 20 to 16, rd 15 to 11 and the
    // shift amount 10 to 6. sll leaves only rs unused, which gives 0x03E00000; jr leaves rt, rd
    // and the shift amount unused, which gives 0x001FFFC0.
    switch (op) {
    case Opcode::sll: case Opcode::srl: case Opcode::sra: case Opcode::lui: return 0x03E00000;
    case Opcode::sllv: case Opcode::srlv: case Opcode::srav: case Opcode::add: case Opcode::addu:
    case Opcode::sub: case Opcode::subu: case Opcode::and_: case Opcode::or_: case Opcode::xor_:
    case Opcode::nor: case Opcode::slt: case Opcode::sltu:
        return 0x000007C0;
    case Opcode::jr: case Opcode::mthi: case Opcode::mtlo: return 0x001FFFC0;
    case Opcode::jalr: return 0x001F07C0;
    case Opcode::mfhi: case Opcode::mflo: return 0x03FF07C0;
    case Opcode::mult: case Opcode::multu: case Opcode::div: case Opcode::divu: return 0x0000FFC0;
    case Opcode::blez: case Opcode::bgtz: return 0x001F0000;
    case Opcode::mfc0: case Opcode::mtc0: case Opcode::mfc2: case Opcode::cfc2: case Opcode::mtc2:
    case Opcode::ctc2:
        return 0x000007FF;
    case Opcode::rfe: return 0x01FFFFC0;
    // A zero mask means that the must-be-zero rule can never excuse a word of this operation,
    // invalid included.
    default: return 0;
    }
}

bool is_one_of(u32 v, std::initializer_list<u32> set) {
    for (u32 s : set) {
        if (v == s) return true;
    }
    return false;
}

bool is_named(const ObjdumpLine& line, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (line.mnemonic == n) return true;
    }
    return false;
}

struct Divergence {
    const char* name;
    const char* reason;
    // Returns true when the rule excuses the difference. The lambdas in the table capture nothing,
    // so a plain function pointer can hold them.
    bool (*applies)(const Instruction& ours, const ObjdumpLine& theirs);
};

const Divergence kDivergences[] = {
    {"code field", "syscall and break carry a code that our Instruction does not keep",
     [](const Instruction& in, const ObjdumpLine& o) {
         // The mnemonics must still agree; only the operand that objdump adds for the code is
         // excused.
         return (in.op == Opcode::syscall || in.op == Opcode::break_) && o.mnemonic == mnemonic(in.op);
     }},
    {"must-be-zero field", "our decoder ignores fields the encoding leaves zero; objdump refuses the word",
     [](const Instruction& in, const ObjdumpLine& o) {
         // An rfe with reserved bits set is listed as the general c0 form instead of .word, so
         // that counts as a refusal too.
         const bool refused = o.mnemonic == ".word" || (in.op == Opcode::rfe && o.mnemonic == "c0");
         // Both halves are needed. Reserved bits do not excuse a word that objdump did decode, and
         // a refusal does not excuse a word whose reserved bits are clear.
         return (in.word & must_be_zero_bits(in.op)) != 0 && refused;
     }},
    {"loose REGIMM", "every REGIMM rt decodes (by bit 0, 16/17 link); objdump knows only rt 0, 1, 16, 17",
     [](const Instruction& in, const ObjdumpLine& o) {
         return primary(in.word) == 1 && !is_one_of(in.rt, {0, 1, 16, 17}) && o.mnemonic == ".word";
     }},
    {"other COP0", "COP0 words other than mfc0, mtc0, rfe (cfc0, ctc0, bc0f, tlb*, c0) are invalid here",
     [](const Instruction& in, const ObjdumpLine& o) {
         // When objdump names one of these three, our invalid is a decoding error, and the rule
         // must not hide it.
         return primary(in.word) == 16 && in.op == Opcode::invalid && !is_named(o, {"mfc0", "mtc0", "rfe"});
     }},
    {"other COP2", "COP2 words other than the moves and commands (bc2f, bc2t, ...) are invalid here",
     [](const Instruction& in, const ObjdumpLine& o) {
         return primary(in.word) == 18 && in.op == Opcode::invalid &&
                !is_named(o, {"mfc2", "cfc2", "mtc2", "ctc2", "c2"});
     }},
    {"no COP1/COP3", "the machine has no coprocessors 1 and 3, and no lwc0/swc0",
     [](const Instruction& in, const ObjdumpLine&) {
         // Primary opcodes 17 and 19 are COP1 and COP3; 48, 49, 51 and 56, 57, 59 are the loads
         // and stores of coprocessors 0, 1 and 3. 50 and 58 are left out because they are lwc2 and
         // swc2, which do decode.
         return in.op == Opcode::invalid && is_one_of(primary(in.word), {17, 19, 48, 49, 51, 56, 57, 59});
     }},
    {"jalx", "objdump accepts jalx (a mode switch of later MIPS) even for the R3000",
     [](const Instruction& in, const ObjdumpLine& o) {
         return in.op == Opcode::invalid && primary(in.word) == 29 && o.mnemonic == "jalx";
     }},
};

const Divergence* find_divergence(const Instruction& ours, const ObjdumpLine& theirs) {
    // The first match wins, so a word that two rules would excuse is counted under the earlier
    // one.
    for (const Divergence& d : kDivergences) {
        if (d.applies(ours, theirs)) return &d;
    }
    return nullptr;
}

std::string describe(const Form& f) {
    std::string s = f.mnemonic;
    for (std::size_t i = 0; i < f.operands.size(); ++i) s += (i ? "," : " ") + f.operands[i];
    return s;
}

class DecoderAgreesWithObjdump : public ::testing::TestWithParam<std::string> {};

TEST_P(DecoderAgreesWithObjdump, OnEveryWord) {
    const std::string name = GetParam();
    const std::vector<u32> words = read_words(guest_file(name, ".bin"));
    const std::vector<ObjdumpLine> lines = parse_objdump_listing(read_text_file(guest_file(name, ".objdump.txt")));
    ASSERT_FALSE(words.empty()) << "missing or empty " << guest_file(name, ".bin");
    // The loop below uses one index for both lists, so unequal lengths have to end the test here.
    ASSERT_EQ(lines.size(), words.size()) << "objdump must list every word of " << name;

    constexpr int kMaxReported = 20;
    int unexplained = 0;
    // The keys point into kDivergences, so the map's order is the table's order, and the summary
    // lists the rules in it.
    std::map<const Divergence*, int> diverged;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const ObjdumpLine& line = lines[i];
        const u32 address = kGuestLoadAddress + static_cast<u32>(4 * i);
        // A listing that slipped by one line would make the later comparisons meaningless, so
        // address and word are checked before decoding, and a mismatch ends the test.
        ASSERT_EQ(line.address, address) << name << ": listing out of step";
        ASSERT_EQ(line.word, words[i]) << name << ": listing shows another word at " << std::hex << address;

        const Instruction in = decode_instruction(words[i], address);
        const Form ours = expected_form(in);
        const Form theirs = objdump_form(line);
        if (ours == theirs) continue;
        if (const Divergence* d = find_divergence(in, line)) {
            ++diverged[d];
            continue;
        }
        // Counting goes on after the reports stop, so one broken opcode gives 20 messages and
        // still the full total in the check after the loop.
        if (++unexplained <= kMaxReported) {
            char where[32];
            std::snprintf(where, sizeof where, "0x%08X 0x%08X", address, words[i]);
            ADD_FAILURE() << name << " " << where << ": ours \"" << disassemble(in) << "\" = " << describe(ours)
                          << ", objdump " << describe(theirs);
        }
    }
    EXPECT_EQ(unexplained, 0) << name << ": words where the decoder and objdump differ";

    // The tally is printed on passing runs as well, so a rule that suddenly excuses more words can
    // be noticed.
    std::printf("%s: %zu words\n", name.c_str(), words.size());
    for (const auto& [d, count] : diverged) std::printf("  %5d %s: %s\n", count, d->name, d->reason);
}

// GoogleTest uses the returned string as part of the test name, so guest names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Guests, DecoderAgreesWithObjdump, ::testing::ValuesIn(guest_names()),
                         [](const auto& info) { return info.param; });

// The accepted divergences must not swallow real decoding errors: a few words that each rule
// must refuse, with the objdump line that goes with them.
TEST(DecoderObjdumpDivergences, AcceptOnlyWhatTheyName) {
    struct Case {
        u32 word;
        const char* objdump_mnemonic;
    };
    const Case refused[] = {
        {0x03E00008, ".word"},   // a clean jr with nothing reserved set
        {0x04100010, ".word"},   // REGIMM rt 16 is a real bltzal
        {0x0000000D, "syscall"}, // break is not syscall
        {0x42000010, "c0"},      // an rfe with nothing reserved set
        {0x48020800, "mtc2"},    // mfc2 with nothing reserved set
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.word);
        // Only the word and the mnemonic are filled in, since the rules read nothing else of the
        // objdump line.
        ObjdumpLine line;
        line.word = c.word;
        line.mnemonic = c.objdump_mnemonic;
        const Instruction in = decode_instruction(c.word, kGuestLoadAddress);
        const Divergence* d = find_divergence(in, line);
        // The streamed message is evaluated only when the expectation fails, and then d is not
        // null.
        EXPECT_EQ(d, nullptr) << d->name;
    }
}

}  // namespace
