import { describe, expect, it } from 'vitest';
import { detectLanguage, linkOf } from './detectLanguage';

describe('detectLanguage', () => {
  it.each([
    ['', 'txt'],
    ['{"a": 1}', 'json'],
    ['{not json', 'txt'],
    ['<?xml version="1.0"?><a/>', 'xml'],
    ['<template><div/></template>', 'vue'],
    ['<!DOCTYPE html><html></html>', 'html'],
    ['<root><a>1</a></root>', 'xml'],
    ['interface A { b: string }', 'ts'],
    ['.box { color: red; }', 'css'],
    ['SELECT id FROM users WHERE x = 1', 'sql'],
    ['package main\n\nfunc main() {}', 'go'],
    ['fn main() { let mut x = 1; }', 'rust'],
    ['public class Main { }', 'java'],
    ['#include <stdio.h>\nint main() {}', 'c'],
    ['<?php echo 1;', 'php'],
    ['def greet\n  puts "hi"\nend', 'ruby'],
    ['using System;\nclass A {}', 'csharp'],
    ['const x = () => 1;', 'js'],
    ['def main():\n    pass', 'python'],
    ['Get-ChildItem C:\\', 'powershell'],
    ['#!/bin/bash\necho hi', 'bash'],
    ['name: vexlo\nversion: 2', 'yaml'],
    ['# Title\n\n- item', 'markdown'],
    ['just words', 'txt'],
  ])('%j is %s', (text, language) => {
    expect(detectLanguage(text)).toBe(language);
  });

  it('takes only http and https links without spaces', () => {
    expect(linkOf('  HTTPS://a.example/x?y=1 ')).toBe('HTTPS://a.example/x?y=1');
    expect(linkOf('https://a b')).toBeNull();
    expect(linkOf('ftp://a')).toBeNull();
  });
});
