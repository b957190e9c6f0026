! The relabel a Fortran user would write, the benchmark's yardstick:
!
!   relabel_f IN OUT CARDS
!
! copies the packed-record file IN to OUT with the name in columns 12-15 of
! the first line of CARDS as label word 3 of every pair. Every word moves as
! an 8-byte integer, so character data and name words keep their bytes; a
! file of the other byte order is read through the compiler's own
! conversion, chosen by the environment (GFORTRAN_CONVERT_UNIT).
program relabel
  implicit none
  integer(8), parameter :: la = 65351
  integer(8) :: ibuf(la)
  integer(8) :: newname, len, nr
  character(len=4096) :: fin, fout, fcard
  character(len=80) :: card
  integer :: ios

  call get_command_argument(1, fin)
  call get_command_argument(2, fout)
  call get_command_argument(3, fcard)

  card = ' '
  open (5, file=trim(fcard), status='old', action='read')
  read (5, '(a)', iostat=ios) card
  if (ios /= 0) stop 'no card'
  newname = nameword(card(12:15))

  open (1, file=trim(fin), form='unformatted', access='sequential', &
        status='old', action='read')
  open (2, file=trim(fout), form='unformatted', access='sequential', &
        status='replace', action='write')

  nr = 0
  do
    read (1, iostat=ios) ibuf(1:8)
    if (ios < 0) exit
    if (ios > 0) error stop 'read error on a label record'
    len = lblchk(ibuf)
    if (len > la) error stop 'data record longer than the buffer'
    read (1, iostat=ios) ibuf(9:len)
    if (ios /= 0) error stop 'read error on a data record'
    ibuf(3) = newname
    write (2) ibuf(1:8)
    write (2) ibuf(9:len)
    nr = nr + 1
  end do
  close (2)
  print '(1x,i6,a,a4)', nr, ' LABELS CHANGED TO NEW NAME  ', card(12:15)

contains

  ! The four characters in the top four bytes, the first one highest, and
  ! four blanks below: the number a name word holds in either byte order.
  integer(8) function nameword(c4)
    character(len=4), intent(in) :: c4
    integer :: i
    nameword = 0
    do i = 1, 4
      nameword = ior(ishft(nameword, 8), int(ichar(c4(i:i)), 8))
    end do
    nameword = ior(ishft(nameword, 32), int(z'20202020', 8))
  end function nameword

  ! The pair's length in words, label included, from the label.
  integer(8) function lblchk(lab)
    integer(8), intent(in) :: lab(8)
    integer(8) :: nwds, npack, nbits, npack64
    npack = abs(lab(8))
    if (npack > 32) error stop 'packing density out of range'
    nwds = lab(5)*lab(6)
    if (lab(1) == nameword('SPEC') .or. lab(1) == nameword('FOUR')) &
      nwds = 2*nwds
    if (lab(1) == nameword('LABL')) nwds = 10
    if (npack <= 1) then
      lblchk = nwds + 8
    else
      nbits = 64/npack
      npack64 = max(1_8, 2*(32/nbits))
      if (lab(1) == nameword('SPEC')) then
        lblchk = 11 + ceildiv(nwds - 1, npack64)
      else
        lblchk = 10 + ceildiv(nwds, npack64)
      end if
    end if
    if (lblchk < 8) lblchk = 8
  end function lblchk

  integer(8) function ceildiv(a, b)
    integer(8), intent(in) :: a, b
    ceildiv = a/b
    if (mod(a, b) > 0) ceildiv = ceildiv + 1
  end function ceildiv

end program relabel
