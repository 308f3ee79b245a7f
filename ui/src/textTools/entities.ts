// Finds phone numbers, ID-card numbers, bank-card numbers and addresses (and links, so that digits
// inside a link are not taken for anything else) in the text of a history entry.

export type EntityType = 'link' | 'phone' | 'idcard' | 'bank' | 'address';

export interface Entity {
  type: EntityType;
  value: string;
}

const SCAN_LIMIT = 5000;
const PER_KIND = 5;
const TOTAL_LIMIT = 25;

// Browser regular expressions without the Unicode flag: \d is 0-9.
const LINK = /https?:\/\/[^\s<>"'`]+/gi;
const LINK_TRAILER = /[)\]}>'"`,.;:!?”』」】）。；：！？、…]+$/;
const MOBILE = /(?<!\d)(?:\+?86[-\s]?)?1[3-9]\d[-\s]?\d{4}[-\s]?\d{4}(?!\d)/g;
const LANDLINE = /(?<!\d)0\d{2,3}-\d{7,8}(?!\d)/g;
const ID_CARD = /(?<!\d)[1-9]\d{5}(?:19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[\dXx](?!\d)/g;
const BANK_PLAIN = /(?<!\d)\d{13,19}(?!\d)/g;
const BANK_GROUPED = /(?<![\d-])(?:\d{4}[-\s]){3,4}\d{1,3}(?!\d)/g;
const ADDRESS =
  /(?:[\u4e00-\u9fa5]{2,8}(?:省|自治区)|[\u4e00-\u9fa5]{1,4}市|[\u4e00-\u9fa5]{1,6}(?:县|区|旗|镇|乡|村))[\u4e00-\u9fa50-9]{2,30}(?:号楼|单元|园区|广场|大厦|小区|花园|公寓|社区|街道|大道|号|栋|幢|楼|室|层|院|路|街|道|巷|村|队|组|屯|庄|寨|湾|营|圩|集)/g;
const ADDRESS_LEAD =
  /^(?:寄往|发往|送往|运往|搬至|搬到|位于|老家在|老家是|家在|住在|住址[：:]?|收货地址[：:]?|收件地址[：:]?|详细地址[：:]?|地址[：:]?|在)/;
const SEPARATOR = /[-\s]/;
const SEPARATORS = /[-\s]/g;
// A digit right after a match, at once or after one separator: the match is part of a longer number.
const DIGIT_FOLLOWS = /^[-\s]?\d/;

const ID_WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
const ID_CHECK_CHARS = '10X98765432';

// GB 11643-1999: ISO 7064 MOD 11-2 over the first 17 digits.
export function isValidIdCard(id: string): boolean {
  if (!/^\d{17}[\dX]$/.test(id)) return false;
  let sum = 0;
  for (let i = 0; i < 17; i++) sum += Number(id[i]) * ID_WEIGHTS[i];
  return ID_CHECK_CHARS[sum % 11] === id[17];
}

export function passesLuhn(digits: string): boolean {
  if (!/^\d+$/.test(digits)) return false;
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = Number(digits[digits.length - 1 - i]);
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

function* matches(pattern: RegExp, text: string): Generator<{ text: string; start: number; end: number }> {
  const re = new RegExp(pattern.source, pattern.flags);
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    if (m[0] === '') {
      re.lastIndex++;
      continue;
    }
    yield { text: m[0], start: m.index, end: m.index + m[0].length };
  }
}

export function extractEntities(text: string): Entity[] {
  if (!text) return [];
  const scanned = text.slice(0, SCAN_LIMIT);
  const result: Entity[] = [];
  const keys = new Set<string>();
  const claimed: [number, number][] = [];

  const overlaps = (start: number, end: number) => claimed.some(([s, e]) => start < e && end > s);
  const add = (type: EntityType, value: string, start: number, end: number): boolean => {
    const key = `${type}:${value}`;
    if (keys.has(key) || result.length >= TOTAL_LIMIT) return false;
    keys.add(key);
    result.push({ type, value });
    claimed.push([start, end]);
    return true;
  };
  const digitFollows = (end: number) => DIGIT_FOLLOWS.test(scanned.slice(end, end + 2));

  let links = 0;
  for (const m of matches(LINK, scanned)) {
    if (links >= PER_KIND) break;
    const value = m.text.replace(LINK_TRAILER, '');
    if (!value || overlaps(m.start, m.end)) continue;
    if (add('link', value, m.start, m.end)) links++;
  }

  let phones = 0;
  for (const m of matches(MOBILE, scanned)) {
    if (phones >= PER_KIND) break;
    if (SEPARATOR.test(m.text) && digitFollows(m.end)) continue;
    if (overlaps(m.start, m.end)) continue;
    const value = m.text.replace(SEPARATORS, '').replace(/^\+?86/, '');
    if (add('phone', value, m.start, m.end)) phones++;
  }
  if (phones < PER_KIND) {
    for (const m of matches(LANDLINE, scanned)) {
      if (phones >= PER_KIND) break;
      if (overlaps(m.start, m.end)) continue;
      if (add('phone', m.text, m.start, m.end)) phones++;
    }
  }

  let ids = 0;
  for (const m of matches(ID_CARD, scanned)) {
    if (ids >= PER_KIND) break;
    const value = m.text.toUpperCase();
    if (!isValidIdCard(value) || overlaps(m.start, m.end)) continue;
    if (add('idcard', value, m.start, m.end)) ids++;
  }

  let banks = 0;
  const seenDigits = new Set<string>();
  const tryBank = (m: { text: string; start: number; end: number }) => {
    const digits = m.text.replace(SEPARATORS, '');
    if (seenDigits.has(digits)) return;
    seenDigits.add(digits);
    if (!passesLuhn(digits) || overlaps(m.start, m.end)) return;
    if (add('bank', digits, m.start, m.end)) banks++;
  };
  for (const m of matches(BANK_PLAIN, scanned)) {
    if (banks >= PER_KIND) break;
    tryBank(m);
  }
  if (banks < PER_KIND) {
    for (const m of matches(BANK_GROUPED, scanned)) {
      if (banks >= PER_KIND) break;
      if (digitFollows(m.end)) continue;
      tryBank(m);
    }
  }

  let addresses = 0;
  for (const m of matches(ADDRESS, scanned)) {
    if (addresses >= PER_KIND) break;
    if (overlaps(m.start, m.end)) continue;
    const value = m.text.replace(ADDRESS_LEAD, '').replace(ADDRESS_LEAD, '');
    if (value.length < 6) continue;
    if (add('address', value, m.start, m.end)) addresses++;
  }

  return result;
}
