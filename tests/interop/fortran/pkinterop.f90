! A packed-record file written and checked the way a Fortran program of the
! family does it: unformatted sequential records of 8-byte integer words, a
! label of eight words, name words built with transfer() and byte-reversed
! on a little-endian host, so that a big-endian file holds the characters
! in order.
!
!   pkinterop write FILE CONVERT        writes the five sample pairs
!   pkinterop check FILE CONVERT NAME   reads them back, expecting NAME in
!                                       every label, then the end of file
!
! CONVERT is NATIVE or BIG_ENDIAN, or RUNTIME to open with no CONVERT= at
! all, leaving the order to the runtime's own setting (Flang's FORT_CONVERT
! variable, say), as most programs of a job do. Exit status 0 when all
! went well.
! Built by gfortran (../fortran) and by LLVM Flang (../flang); both honour
! CONVERT= in OPEN.
program pkinterop
  ! iostat_end rather than is_iostat_end(): Flang 16 does not implement that
  ! intrinsic.
  use, intrinsic :: iso_fortran_env, only: iostat_end
  implicit none
  integer, parameter :: npairs = 5
  integer, parameter :: iu = 10
  ! Ten words of eight characters: the constant is blank-padded to 80.
  character(len=80), parameter :: text = &
       'AN EIGHTY CHARACTER LABEL RECORD, TEXT ONLY, PADDED WITH BLANKS TO TEN WORDS'
  character(len=16) :: mode, conv, newname
  character(len=512) :: path
  integer(8) :: label(8), want(8)
  integer(8), allocatable :: data(:), expect(:)
  integer :: ip, n, ios

  call get_command_argument(1, mode)
  call get_command_argument(2, path)
  call get_command_argument(3, conv)
  call get_command_argument(4, newname)

  select case (trim(mode))
  case ('write')
    call open_file('replace', 'write')
    do ip = 1, npairs
      call sample(ip, '', label, data)
      write (iu) label
      write (iu) data
    end do
    close (iu)
  case ('check')
    call open_file('old', 'read')
    do ip = 1, npairs
      call sample(ip, newname(1:4), want, expect)
      read (iu, iostat=ios) label
      if (ios /= 0) call fail(ip, 'label record unreadable', ios)
      do n = 1, 8
        if (label(n) /= want(n)) call fail(ip, 'label word differs', n)
      end do
      if (allocated(data)) deallocate (data)
      allocate (data(size(expect)))
      read (iu, iostat=ios) data
      if (ios /= 0) call fail(ip, 'data record unreadable', ios)
      do n = 1, size(expect)
        if (data(n) /= expect(n)) call fail(ip, 'data word differs', n)
      end do
    end do
    read (iu, iostat=ios) label
    if (ios /= iostat_end) call fail(npairs + 1, 'no end of file', ios)
    close (iu)
  case default
    write (*, '(a)') 'usage: pkinterop write|check FILE CONVERT [NAME]'
    error stop 2
  end select

contains

  subroutine open_file(status, action)
    character(len=*), intent(in) :: status, action
    if (trim(conv) == 'RUNTIME') then
      open (iu, file=trim(path), form='unformatted', access='sequential', &
           status=status, action=action)
    else
      open (iu, file=trim(path), form='unformatted', access='sequential', &
           status=status, action=action, convert=trim(conv))
    end if
  end subroutine open_file

  ! True on a host that stores the least significant byte first.
  logical function little_endian()
    character(len=8) :: probe
    probe = transfer(1_8, probe)
    little_endian = probe(1:1) == achar(1)
  end function little_endian

  ! Eight characters as the family stores them in a word: built in memory
  ! order with transfer(), then byte-reversed on a little-endian host, so the
  ! first character is the most significant byte.
  integer(8) function file_word(chars)
    character(len=*), intent(in) :: chars
    character(len=8) :: c, r
    integer :: i
    c = chars
    if (little_endian()) then
      do i = 1, 8
        r(i:i) = c(9 - i:9 - i)
      end do
      c = r
    end if
    file_word = transfer(c, file_word)
  end function file_word

  ! Pair ip of the sample file; name replaces the label's name when given.
  subroutine sample(ip, name, label, data)
    integer, intent(in) :: ip
    character(len=*), intent(in) :: name
    integer(8), intent(out) :: label(8)
    integer(8), allocatable, intent(inout) :: data(:)
    character(len=4) :: kind, own
    integer :: i, nd
    integer(8) :: w2, w4, d1, d2, w7, npack

    select case (ip)
    case (1)  ! general data, unpacked: 4 x 2 values
      kind = 'GRID'; own = 'TEMP'; w2 = 1; w4 = -5; d1 = 4; d2 = 2; w7 = 700; npack = 1
      nd = 8
    case (2)  ! a text label: always ten words of characters
      kind = 'LABL'; own = 'NOTE'; w2 = 2; w4 = 0; d1 = 0; d2 = 0; w7 = 0; npack = 1
      nd = 10
    case (3)  ! packed SPEC data: three header words, 7 values two a word
      kind = 'SPEC'; own = 'WAVE'; w2 = 3; w4 = 4294967295_8; d1 = 4; d2 = 1; w7 = 9; npack = -2
      nd = 7
    case (4)  ! character data, one value of eight characters a word
      kind = 'CHAR'; own = 'WORD'; w2 = 4; w4 = 2147483647_8; d1 = 3; d2 = 1; w7 = -1; npack = 0
      nd = 3
    case default  ! a large unpacked field, far beyond any small subrecord
      kind = 'GRID'; own = 'BIGF'; w2 = 5; w4 = -2147483648_8; d1 = 128; d2 = 64; w7 = 0; npack = 1
      nd = 8192
    end select
    if (len(name) > 0) own = name
    ! A 4-byte writer's negative word 4 (a value above 2147483647) reads back
    ! as the negative number it meant.
    if (len(name) > 0 .and. w4 > 2147483647_8) w4 = w4 - 4294967296_8
    label = [file_word(kind // '    '), w2, file_word(own // '    '), w4, &
             d1, d2, w7, npack]

    if (allocated(data)) deallocate (data)
    allocate (data(nd))
    select case (ip)
    case (1)
      data = [1_8, -2_8, 3_8, -4_8, 5_8, -6_8, 7_8, int(z'0102030405060708', 8)]
    case (2)
      do i = 1, nd
        data(i) = file_word(text(8 * i - 7:8 * i))
      end do
    case (3)
      data = [(int(9 + i, 8), i = 1, nd)]
    case (4)
      data = [file_word('ABCDEFGH'), file_word('12345678'), file_word('xyz     ')]
    case default
      do i = 1, nd
        data(i) = int(i, 8) * 1000003_8 - 4096_8 * int(mod(i, 7), 8)
      end do
    end select
  end subroutine sample

  subroutine fail(ip, what, detail)
    integer, intent(in) :: ip, detail
    character(len=*), intent(in) :: what
    write (*, '(a,i0,a,a,a,i0)') 'pair ', ip, ': ', what, ' ', detail
    error stop 1
  end subroutine fail

end program pkinterop
